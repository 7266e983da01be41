// UEFI DNSv4 protocol with its configuration, mode, cache and completion-token types, and the DNS4 service binding and protocol GUIDs.
#pragma once

#include "efi_types.h"
#include "efi_service_binding.h"

// Lays out the binary interface through which a client asks firmware for IPv4 name look-ups. A
// client creates a child through the service binding, opens the protocol on it and calls Configure
// before any look-up. Each look-up takes a completion token and finishes through that token's
// Event, leaving the outcome in Status and the answer behind RspData; Poll moves pending work
// along and Cancel ends it early. The static assertions pin the 64-bit layout, because driver and
// client are built separately and share only these offsets.
#define EFI_DNS4_SERVICE_BINDING_PROTOCOL_GUID { 0xB625B186, 0xE063, 0x44F7, { 0x89, 0x05, 0x6A, 0x74, 0xDC, 0x6F, 0x52, 0xB4 } }
#define EFI_DNS4_PROTOCOL_GUID { 0xAE3D28CC, 0xE05B, 0x4FA1, { 0xA0, 0x11, 0x7E, 0xB5, 0x5A, 0x3F, 0x14, 0x01 } }

typedef struct EFI_DNS4_PROTOCOL EFI_DNS4_PROTOCOL;

// ---------------------------------------------------------------------------
// Configuration and mode data.
// ---------------------------------------------------------------------------
typedef struct {
  // Zero asks the driver to get its servers by DHCP; otherwise this counts the addresses in
  // DnsServerList. It is a UINTN here but a UINT32 in the mode data.
  UINTN DnsServerListCount;
  EFI_IPv4_ADDRESS *DnsServerList;
  // TRUE selects the interface's default address settings, so StationIp and SubnetMask matter only
  // when this is FALSE.
  BOOLEAN UseDefaultSetting;
  BOOLEAN EnableDnsCache;
  // IP protocol number that carries the queries: 17 for UDP or 6 for TCP.
  UINT8 Protocol;
  // The three single-byte fields before this end at offset 19 and the address type needs no
  // alignment, so it starts there, at an odd offset. SubnetMask follows at 23 and ends at 27, and
  // one padding byte brings LocalPort to 28.
  EFI_IPv4_ADDRESS StationIp;
  EFI_IPv4_ADDRESS SubnetMask;
  // Zero lets the driver pick a port.
  UINT16 LocalPort;
  UINT32 RetryCount;
  UINT32 RetryInterval;
} EFI_DNS4_CONFIG_DATA;
EFI_STATIC_ASSERT(sizeof(EFI_DNS4_CONFIG_DATA) == 40);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_DNS4_CONFIG_DATA) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_DNS4_CONFIG_DATA, DnsServerListCount) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_DNS4_CONFIG_DATA, DnsServerList) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_DNS4_CONFIG_DATA, UseDefaultSetting) == 16);
EFI_STATIC_ASSERT(offsetof(EFI_DNS4_CONFIG_DATA, EnableDnsCache) == 17);
EFI_STATIC_ASSERT(offsetof(EFI_DNS4_CONFIG_DATA, Protocol) == 18);
EFI_STATIC_ASSERT(offsetof(EFI_DNS4_CONFIG_DATA, StationIp) == 19);
EFI_STATIC_ASSERT(offsetof(EFI_DNS4_CONFIG_DATA, SubnetMask) == 23);
EFI_STATIC_ASSERT(offsetof(EFI_DNS4_CONFIG_DATA, LocalPort) == 28);
EFI_STATIC_ASSERT(offsetof(EFI_DNS4_CONFIG_DATA, RetryCount) == 32);
EFI_STATIC_ASSERT(offsetof(EFI_DNS4_CONFIG_DATA, RetryInterval) == 36);

typedef struct {
  CHAR16 *HostName;
  EFI_IPv4_ADDRESS *IpAddress;
  // Lifetime in seconds; zero makes the entry permanent.
  UINT32 Timeout;
} EFI_DNS4_CACHE_ENTRY;
EFI_STATIC_ASSERT(sizeof(EFI_DNS4_CACHE_ENTRY) == 24);

typedef struct {
  // Settings of this one instance, whereas the server and cache lists below are shared between
  // DNS4 instances. GetModeData allocates the lists and the caller frees them.
  EFI_DNS4_CONFIG_DATA DnsConfigData;
  UINT32 DnsServerCount;
  EFI_IPv4_ADDRESS *DnsServerList;
  UINT32 DnsCacheCount;
  EFI_DNS4_CACHE_ENTRY *DnsCacheList;
} EFI_DNS4_MODE_DATA;
EFI_STATIC_ASSERT(sizeof(EFI_DNS4_MODE_DATA) == 72);

// ---------------------------------------------------------------------------
// Look-up results and completion token.
// ---------------------------------------------------------------------------
typedef struct {
  UINT32 IpCount;
  EFI_IPv4_ADDRESS *IpList;
} DNS_HOST_TO_ADDR_DATA;
EFI_STATIC_ASSERT(sizeof(DNS_HOST_TO_ADDR_DATA) == 16);
EFI_STATIC_ASSERT(EFI_ALIGNOF(DNS_HOST_TO_ADDR_DATA) == 8);
EFI_STATIC_ASSERT(offsetof(DNS_HOST_TO_ADDR_DATA, IpCount) == 0);
EFI_STATIC_ASSERT(offsetof(DNS_HOST_TO_ADDR_DATA, IpList) == 8);

typedef struct {
  CHAR16 *HostName;
} DNS_ADDR_TO_HOST_DATA;

typedef struct {
  CHAR8 *QName;
  UINT16 QType;
  UINT16 QClass;
  UINT32 TTL;
  // Length of RData in bytes. Record data is binary and can contain zero bytes, so this count, not
  // a terminator, marks its end.
  UINT16 DataLength;
  CHAR8 *RData;
} DNS_RESOURCE_RECORD;
EFI_STATIC_ASSERT(sizeof(DNS_RESOURCE_RECORD) == 32);

typedef struct {
  UINTN RRCount;
  DNS_RESOURCE_RECORD *RRList;
} DNS_GENERAL_LOOKUP_DATA;

typedef struct {
  EFI_EVENT Event;
  EFI_STATUS Status;
  // Retry settings for this request alone; zero falls back to the value given to Configure.
  UINT32 RetryCount;
  UINT32 RetryInterval;
  // Nothing in the token says which pointer is active: the function it was passed to decides.
  // HostNameToIp fills H2AData, IpToHostName fills A2HData and GeneralLookUp fills GLookupData.
  union {
    DNS_HOST_TO_ADDR_DATA *H2AData;
    DNS_ADDR_TO_HOST_DATA *A2HData;
    DNS_GENERAL_LOOKUP_DATA *GLookupData;
  } RspData;
} EFI_DNS4_COMPLETION_TOKEN;
EFI_STATIC_ASSERT(sizeof(EFI_DNS4_COMPLETION_TOKEN) == 32);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_DNS4_COMPLETION_TOKEN) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_DNS4_COMPLETION_TOKEN, Event) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_DNS4_COMPLETION_TOKEN, Status) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_DNS4_COMPLETION_TOKEN, RetryCount) == 16);
EFI_STATIC_ASSERT(offsetof(EFI_DNS4_COMPLETION_TOKEN, RetryInterval) == 20);
EFI_STATIC_ASSERT(offsetof(EFI_DNS4_COMPLETION_TOKEN, RspData) == 24);

// ---------------------------------------------------------------------------
// Protocol.
// ---------------------------------------------------------------------------
typedef EFI_STATUS(EFIAPI *EFI_DNS4_GET_MODE_DATA)(IN EFI_DNS4_PROTOCOL *This, OUT EFI_DNS4_MODE_DATA *DnsModeData);
typedef EFI_STATUS(EFIAPI *EFI_DNS4_CONFIGURE)(IN EFI_DNS4_PROTOCOL *This, IN EFI_DNS4_CONFIG_DATA *DnsConfigData);
typedef EFI_STATUS(EFIAPI *EFI_DNS4_HOST_NAME_TO_IP)(IN EFI_DNS4_PROTOCOL *This, IN CHAR16 *HostName,
                                                     IN EFI_DNS4_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_DNS4_IP_TO_HOST_NAME)(IN EFI_DNS4_PROTOCOL *This, IN EFI_IPv4_ADDRESS IpAddress,
                                                     IN EFI_DNS4_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_DNS4_GENERAL_LOOKUP)(IN EFI_DNS4_PROTOCOL *This, IN CHAR8 *QName, IN UINT16 QType,
                                                    IN UINT16 QClass, IN EFI_DNS4_COMPLETION_TOKEN *Token);
// DeleteFlag TRUE removes the matching entry, FALSE adds one; Override then decides whether an
// existing match may be replaced. The entry is passed by value, but its HostName and IpAddress
// still point to the caller's memory.
typedef EFI_STATUS(EFIAPI *EFI_DNS4_UPDATE_DNS_CACHE)(IN EFI_DNS4_PROTOCOL *This, IN BOOLEAN DeleteFlag,
                                                      IN BOOLEAN Override, IN EFI_DNS4_CACHE_ENTRY DnsCacheEntry);
typedef EFI_STATUS(EFIAPI *EFI_DNS4_POLL)(IN EFI_DNS4_PROTOCOL *This);
// A null Token cancels every pending request of the instance.
typedef EFI_STATUS(EFIAPI *EFI_DNS4_CANCEL)(IN EFI_DNS4_PROTOCOL *This, IN EFI_DNS4_COMPLETION_TOKEN *Token);

// Callers reach each function by its slot, so members must keep this order: eight 8-byte pointers
// give the 64 bytes asserted below.
struct EFI_DNS4_PROTOCOL {
  EFI_DNS4_GET_MODE_DATA GetModeData;
  EFI_DNS4_CONFIGURE Configure;
  EFI_DNS4_HOST_NAME_TO_IP HostNameToIp;
  EFI_DNS4_IP_TO_HOST_NAME IpToHostName;
  EFI_DNS4_GENERAL_LOOKUP GeneralLookUp;
  EFI_DNS4_UPDATE_DNS_CACHE UpdateDnsCache;
  EFI_DNS4_POLL Poll;
  EFI_DNS4_CANCEL Cancel;
};
EFI_STATIC_ASSERT(sizeof(EFI_DNS4_PROTOCOL) == 64);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_DNS4_PROTOCOL) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_DNS4_PROTOCOL, GetModeData) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_DNS4_PROTOCOL, Configure) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_DNS4_PROTOCOL, HostNameToIp) == 16);
EFI_STATIC_ASSERT(offsetof(EFI_DNS4_PROTOCOL, IpToHostName) == 24);
EFI_STATIC_ASSERT(offsetof(EFI_DNS4_PROTOCOL, GeneralLookUp) == 32);
EFI_STATIC_ASSERT(offsetof(EFI_DNS4_PROTOCOL, UpdateDnsCache) == 40);
EFI_STATIC_ASSERT(offsetof(EFI_DNS4_PROTOCOL, Poll) == 48);
EFI_STATIC_ASSERT(offsetof(EFI_DNS4_PROTOCOL, Cancel) == 56);

#ifdef __cplusplus
// Inline gives all C++ translation units one shared object, whose address can be passed where a
// GUID pointer is expected. C code has only the macros.
inline EFI_GUID gEfiDns4ServiceBindingProtocolGuid = EFI_DNS4_SERVICE_BINDING_PROTOCOL_GUID;
inline EFI_GUID gEfiDns4ProtocolGuid = EFI_DNS4_PROTOCOL_GUID;
#endif
