// UEFI DNSv6 protocol with its configuration, mode, cache and completion-token types, and the DNS6 service binding and protocol GUIDs.
#pragma once

#include "efi_types.h"
#include "efi_service_binding.h"

// Lays out the IPv6 counterpart of the DNS4 interface, with the same flow: create a child through
// the service binding, configure it, then start look-ups that complete through a token's Event.
// The function order matches DNS4 slot for slot, but the addresses are 16 bytes and the
// configuration structure is arranged differently, so a pointer to one family's data can't stand
// in for the other's. Look-up results hang off the token, and its Status has to be checked before
// they are read.
#define EFI_DNS6_SERVICE_BINDING_PROTOCOL_GUID { 0x7F1647C8, 0xB76E, 0x44B2, { 0xA5, 0x65, 0xF7, 0x0F, 0xF1, 0x9C, 0xD1, 0x9E } }
#define EFI_DNS6_PROTOCOL_GUID { 0xCA37BC1F, 0xA327, 0x4AE9, { 0x82, 0x8A, 0x8C, 0x40, 0xD8, 0x50, 0x6A, 0x17 } }

typedef struct EFI_DNS6_PROTOCOL EFI_DNS6_PROTOCOL;

// ---------------------------------------------------------------------------
// Configuration and mode data.
// ---------------------------------------------------------------------------
typedef struct {
  // Although this structure is 40 bytes like its DNS4 counterpart, the fields sit elsewhere: the
  // cache flag is at offset 0 here and at 17 there. There is also no default-setting flag and no
  // subnet mask.
  BOOLEAN EnableDnsCache;
  UINT8 Protocol;
  // Starts at offset 2, straight after two single bytes, and runs to 18, where LocalPort fits
  // without padding. It is therefore not aligned for access as 32-bit or 64-bit words.
  EFI_IPv6_ADDRESS StationIp;
  UINT16 LocalPort;
  // A UINT32 here, while the DNS4 configuration uses a UINTN. It fills offsets 20 to 23, so the
  // pointer after it lands on 24 with no gap.
  UINT32 DnsServerCount;
  EFI_IPv6_ADDRESS *DnsServerList;
  UINT32 RetryCount;
  // Seconds to wait for a reply before the next retry.
  UINT32 RetryInterval;
} EFI_DNS6_CONFIG_DATA;
EFI_STATIC_ASSERT(sizeof(EFI_DNS6_CONFIG_DATA) == 40);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_DNS6_CONFIG_DATA) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_DNS6_CONFIG_DATA, EnableDnsCache) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_DNS6_CONFIG_DATA, Protocol) == 1);
EFI_STATIC_ASSERT(offsetof(EFI_DNS6_CONFIG_DATA, StationIp) == 2);
EFI_STATIC_ASSERT(offsetof(EFI_DNS6_CONFIG_DATA, LocalPort) == 18);
EFI_STATIC_ASSERT(offsetof(EFI_DNS6_CONFIG_DATA, DnsServerCount) == 20);
EFI_STATIC_ASSERT(offsetof(EFI_DNS6_CONFIG_DATA, DnsServerList) == 24);
EFI_STATIC_ASSERT(offsetof(EFI_DNS6_CONFIG_DATA, RetryCount) == 32);
EFI_STATIC_ASSERT(offsetof(EFI_DNS6_CONFIG_DATA, RetryInterval) == 36);

typedef struct {
  CHAR16 *HostName;
  // A pointer, not an embedded address, which is why the entry is as large as in DNS4: two 8-byte
  // pointers and a 4-byte Timeout make 20 bytes, padded to 24.
  EFI_IPv6_ADDRESS *IpAddress;
  UINT32 Timeout;
} EFI_DNS6_CACHE_ENTRY;
EFI_STATIC_ASSERT(sizeof(EFI_DNS6_CACHE_ENTRY) == 24);

typedef struct {
  EFI_DNS6_CONFIG_DATA DnsConfigData;
  // Counts the entries of the DnsServerList below, not those of the list inside DnsConfigData.
  // Four bytes of padding follow it, and again after DnsCacheCount: 40 + 8 + 8 + 8 + 8 = 72.
  UINT32 DnsServerCount;
  EFI_IPv6_ADDRESS *DnsServerList;
  UINT32 DnsCacheCount;
  EFI_DNS6_CACHE_ENTRY *DnsCacheList;
} EFI_DNS6_MODE_DATA;
EFI_STATIC_ASSERT(sizeof(EFI_DNS6_MODE_DATA) == 72);

// ---------------------------------------------------------------------------
// Look-up results and completion token.
// ---------------------------------------------------------------------------
typedef struct {
  // Number of addresses in IpList; one name can resolve to several.
  UINT32 IpCount;
  EFI_IPv6_ADDRESS *IpList;
} DNS6_HOST_TO_ADDR_DATA;
EFI_STATIC_ASSERT(sizeof(DNS6_HOST_TO_ADDR_DATA) == 16);
EFI_STATIC_ASSERT(EFI_ALIGNOF(DNS6_HOST_TO_ADDR_DATA) == 8);
EFI_STATIC_ASSERT(offsetof(DNS6_HOST_TO_ADDR_DATA, IpCount) == 0);
EFI_STATIC_ASSERT(offsetof(DNS6_HOST_TO_ADDR_DATA, IpList) == 8);

typedef struct {
  CHAR16 *HostName;
} DNS6_ADDR_TO_HOST_DATA;

typedef struct {
  CHAR8 *QName;
  UINT16 QType;
  UINT16 QClass;
  UINT32 TTL;
  // Ends at offset 18, so six bytes of padding precede RData at 24. The structure is a parsed form
  // of a record and can't be overlaid on a packet, where the fields are packed.
  UINT16 DataLength;
  CHAR8 *RData;
} DNS6_RESOURCE_RECORD;
EFI_STATIC_ASSERT(sizeof(DNS6_RESOURCE_RECORD) == 32);

typedef struct {
  UINTN RRCount;
  DNS6_RESOURCE_RECORD *RRList;
} DNS6_GENERAL_LOOKUP_DATA;

typedef struct {
  // Signalled when the request finishes. The token has to stay in memory until then, because the
  // driver writes Status and RspData through the pointer it was given.
  EFI_EVENT Event;
  EFI_STATUS Status;
  UINT32 RetryCount;
  UINT32 RetryInterval;
  union {
    DNS6_HOST_TO_ADDR_DATA *H2AData;
    DNS6_ADDR_TO_HOST_DATA *A2HData;
    DNS6_GENERAL_LOOKUP_DATA *GLookupData;
  } RspData;
} EFI_DNS6_COMPLETION_TOKEN;
EFI_STATIC_ASSERT(sizeof(EFI_DNS6_COMPLETION_TOKEN) == 32);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_DNS6_COMPLETION_TOKEN) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_DNS6_COMPLETION_TOKEN, Event) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_DNS6_COMPLETION_TOKEN, Status) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_DNS6_COMPLETION_TOKEN, RetryCount) == 16);
EFI_STATIC_ASSERT(offsetof(EFI_DNS6_COMPLETION_TOKEN, RetryInterval) == 20);
EFI_STATIC_ASSERT(offsetof(EFI_DNS6_COMPLETION_TOKEN, RspData) == 24);

// ---------------------------------------------------------------------------
// Protocol.
// ---------------------------------------------------------------------------
typedef EFI_STATUS(EFIAPI *EFI_DNS6_GET_MODE_DATA)(IN EFI_DNS6_PROTOCOL *This, OUT EFI_DNS6_MODE_DATA *DnsModeData);
typedef EFI_STATUS(EFIAPI *EFI_DNS6_CONFIGURE)(IN EFI_DNS6_PROTOCOL *This, IN EFI_DNS6_CONFIG_DATA *DnsConfigData);
typedef EFI_STATUS(EFIAPI *EFI_DNS6_HOST_NAME_TO_IP)(IN EFI_DNS6_PROTOCOL *This, IN CHAR16 *HostName,
                                                     IN EFI_DNS6_COMPLETION_TOKEN *Token);
// The 16-byte address is passed by value. On x64 the EFI calling convention turns that into a
// pointer to a copy, so both sides must be compiled against this exact prototype.
typedef EFI_STATUS(EFIAPI *EFI_DNS6_IP_TO_HOST_NAME)(IN EFI_DNS6_PROTOCOL *This, IN EFI_IPv6_ADDRESS IpAddress,
                                                     IN EFI_DNS6_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_DNS6_GENERAL_LOOKUP)(IN EFI_DNS6_PROTOCOL *This, IN CHAR8 *QName, IN UINT16 QType,
                                                    IN UINT16 QClass, IN EFI_DNS6_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_DNS6_UPDATE_DNS_CACHE)(IN EFI_DNS6_PROTOCOL *This, IN BOOLEAN DeleteFlag,
                                                      IN BOOLEAN Override, IN EFI_DNS6_CACHE_ENTRY DnsCacheEntry);
// Gives the driver a chance to process packets at once; useful in a loop that waits for a token
// faster than the driver's own timer would serve it.
typedef EFI_STATUS(EFIAPI *EFI_DNS6_POLL)(IN EFI_DNS6_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_DNS6_CANCEL)(IN EFI_DNS6_PROTOCOL *This, IN EFI_DNS6_COMPLETION_TOKEN *Token);

// Same size and slot offsets as the DNS4 table, so a mix-up of the two passes the layout checks.
// Only the GUID used to open the protocol tells them apart.
struct EFI_DNS6_PROTOCOL {
  EFI_DNS6_GET_MODE_DATA GetModeData;
  EFI_DNS6_CONFIGURE Configure;
  EFI_DNS6_HOST_NAME_TO_IP HostNameToIp;
  EFI_DNS6_IP_TO_HOST_NAME IpToHostName;
  EFI_DNS6_GENERAL_LOOKUP GeneralLookUp;
  EFI_DNS6_UPDATE_DNS_CACHE UpdateDnsCache;
  EFI_DNS6_POLL Poll;
  EFI_DNS6_CANCEL Cancel;
};
EFI_STATIC_ASSERT(sizeof(EFI_DNS6_PROTOCOL) == 64);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_DNS6_PROTOCOL) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_DNS6_PROTOCOL, GetModeData) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_DNS6_PROTOCOL, Configure) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_DNS6_PROTOCOL, HostNameToIp) == 16);
EFI_STATIC_ASSERT(offsetof(EFI_DNS6_PROTOCOL, IpToHostName) == 24);
EFI_STATIC_ASSERT(offsetof(EFI_DNS6_PROTOCOL, GeneralLookUp) == 32);
EFI_STATIC_ASSERT(offsetof(EFI_DNS6_PROTOCOL, UpdateDnsCache) == 40);
EFI_STATIC_ASSERT(offsetof(EFI_DNS6_PROTOCOL, Poll) == 48);
EFI_STATIC_ASSERT(offsetof(EFI_DNS6_PROTOCOL, Cancel) == 56);

#ifdef __cplusplus
// The service binding GUID finds the interface that creates and destroys children; the protocol
// GUID below opens DNS6 on such a child.
inline EFI_GUID gEfiDns6ServiceBindingProtocolGuid = EFI_DNS6_SERVICE_BINDING_PROTOCOL_GUID;
inline EFI_GUID gEfiDns6ProtocolGuid = EFI_DNS6_PROTOCOL_GUID;
#endif
