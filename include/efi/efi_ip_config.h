// UEFI IPv4 configuration II protocol and IPv6 configuration protocol, with their data types, policies and GUIDs.
#pragma once

#include "efi_types.h"
#include "efi_network_mode.h"

// ---------------------------------------------------------------------------
// IPv4 configuration II protocol.
// ---------------------------------------------------------------------------
#define EFI_IP4_CONFIG2_PROTOCOL_GUID { 0x5B446ED1, 0xE30B, 0x4FAA, { 0x87, 0x1A, 0x36, 0x54, 0xEC, 0xA3, 0x60, 0x80 } }

typedef struct EFI_IP4_CONFIG2_PROTOCOL EFI_IP4_CONFIG2_PROTOCOL;

// Selects what SetData and GetData exchange, and with it the type behind their untyped Data
// pointer. The numbers are part of the binary interface and differ from IPv6: 2 means a manual
// address here but the policy there.
typedef enum {
  Ip4Config2DataTypeInterfaceInfo = 0,
  Ip4Config2DataTypePolicy = 1,
  Ip4Config2DataTypeManualAddress = 2,
  Ip4Config2DataTypeGateway = 3,
  Ip4Config2DataTypeDnsServer = 4,
  // Bound for range checks, not a data type; valid values are below it.
  Ip4Config2DataTypeMaximum = 5
} EFI_IP4_CONFIG2_DATA_TYPE;
EFI_STATIC_ASSERT(sizeof(EFI_IP4_CONFIG2_DATA_TYPE) == 4);

#define EFI_IP4_CONFIG2_INTERFACE_INFO_NAME_SIZE 32

// Read-only data: GetData returns it and SetData refuses it. Callers should allocate the size
// GetData reports instead of assuming sizeof, since the route table may need room too.
typedef struct {
  CHAR16 Name[EFI_IP4_CONFIG2_INTERFACE_INFO_NAME_SIZE];
  UINT8 IfType;
  // Number of meaningful bytes in HwAddress, for example 6 on Ethernet. The address field itself
  // has a fixed 32 bytes, from offset 72 to 104.
  UINT32 HwAddressSize;
  EFI_MAC_ADDRESS HwAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  // Number of entries in RouteTable, not bytes. It ends at offset 116, and padding moves the
  // pointer to 120.
  UINT32 RouteTableSize;
  EFI_IP4_ROUTE_TABLE *RouteTable;
} EFI_IP4_CONFIG2_INTERFACE_INFO;
EFI_STATIC_ASSERT(offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, IfType) == 64);
EFI_STATIC_ASSERT(offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, HwAddress) == 72);
EFI_STATIC_ASSERT(offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, RouteTable) == 120);
EFI_STATIC_ASSERT(sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO) == 128);

// Under the DHCP policy the address, gateway and DNS servers come from the server and can't be set
// by hand, so a caller switches to static before writing them.
typedef enum {
  Ip4Config2PolicyStatic = 0,
  Ip4Config2PolicyDhcp = 1,
  Ip4Config2PolicyMax = 2
} EFI_IP4_CONFIG2_POLICY;
EFI_STATIC_ASSERT(sizeof(EFI_IP4_CONFIG2_POLICY) == 4);

// Exchanged as one 8-byte item, so DataSize is 8. Gateway and DNS data are arrays instead, where
// the same 8 bytes would mean two 4-byte addresses.
typedef struct {
  EFI_IPv4_ADDRESS Address;
  EFI_IPv4_ADDRESS SubnetMask;
} EFI_IP4_CONFIG2_MANUAL_ADDRESS;
EFI_STATIC_ASSERT(sizeof(EFI_IP4_CONFIG2_MANUAL_ADDRESS) == 8);

// Ip4Config2DataTypeGateway and Ip4Config2DataTypeDnsServer data are arrays of EFI_IPv4_ADDRESS.

typedef EFI_STATUS(EFIAPI *EFI_IP4_CONFIG2_SET_DATA)(IN EFI_IP4_CONFIG2_PROTOCOL *This,
                                                     IN EFI_IP4_CONFIG2_DATA_TYPE DataType, IN UINTN DataSize,
                                                     IN VOID *Data);
// DataSize carries the buffer size in and the needed size out. The usual pattern is a first call
// with size 0 and a null Data, which fails with EFI_BUFFER_TOO_SMALL and reports the size, then a
// second call with a buffer that large.
typedef EFI_STATUS(EFIAPI *EFI_IP4_CONFIG2_GET_DATA)(IN EFI_IP4_CONFIG2_PROTOCOL *This,
                                                     IN EFI_IP4_CONFIG2_DATA_TYPE DataType, IN OUT UINTN *DataSize,
                                                     IN VOID *Data OPTIONAL);
// The event is signalled when data of this type changes. SetData can return EFI_NOT_READY while an
// address is still being checked, so registering before the call keeps the caller from missing its
// completion.
typedef EFI_STATUS(EFIAPI *EFI_IP4_CONFIG2_REGISTER_NOTIFY)(IN EFI_IP4_CONFIG2_PROTOCOL *This,
                                                            IN EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                                            IN EFI_EVENT Event);
// Takes the same type and event pair that was registered. Do this before closing the event, or the
// driver keeps a reference to a dead one.
typedef EFI_STATUS(EFIAPI *EFI_IP4_CONFIG2_UNREGISTER_NOTIFY)(IN EFI_IP4_CONFIG2_PROTOCOL *This,
                                                              IN EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                                              IN EFI_EVENT Event);

struct EFI_IP4_CONFIG2_PROTOCOL {
  EFI_IP4_CONFIG2_SET_DATA SetData;
  EFI_IP4_CONFIG2_GET_DATA GetData;
  EFI_IP4_CONFIG2_REGISTER_NOTIFY RegisterDataNotify;
  EFI_IP4_CONFIG2_UNREGISTER_NOTIFY UnregisterDataNotify;
};
EFI_STATIC_ASSERT(sizeof(EFI_IP4_CONFIG2_PROTOCOL) == 32);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_IP4_CONFIG2_PROTOCOL) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_IP4_CONFIG2_PROTOCOL, SetData) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_IP4_CONFIG2_PROTOCOL, GetData) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_IP4_CONFIG2_PROTOCOL, RegisterDataNotify) == 16);
EFI_STATIC_ASSERT(offsetof(EFI_IP4_CONFIG2_PROTOCOL, UnregisterDataNotify) == 24);

// ---------------------------------------------------------------------------
// IPv6 configuration protocol.
// ---------------------------------------------------------------------------
#define EFI_IP6_CONFIG_PROTOCOL_GUID { 0x937FE521, 0x95AE, 0x4D1A, { 0x89, 0x29, 0x48, 0xBC, 0xD9, 0x0A, 0xD3, 0x1A } }

typedef struct EFI_IP6_CONFIG_PROTOCOL EFI_IP6_CONFIG_PROTOCOL;

// Two types have no IPv4 equivalent, the interface ID and the duplicate-detection count, and they
// shift the rest: DNS servers are 6 here and 4 for IPv4.
typedef enum {
  Ip6ConfigDataTypeInterfaceInfo = 0,
  Ip6ConfigDataTypeAltInterfaceId = 1,
  Ip6ConfigDataTypePolicy = 2,
  Ip6ConfigDataTypeDupAddrDetectTransmits = 3,
  Ip6ConfigDataTypeManualAddress = 4,
  Ip6ConfigDataTypeGateway = 5,
  Ip6ConfigDataTypeDnsServer = 6,
  Ip6ConfigDataTypeMaximum = 7
} EFI_IP6_CONFIG_DATA_TYPE;
EFI_STATIC_ASSERT(sizeof(EFI_IP6_CONFIG_DATA_TYPE) == 4);

#define EFI_IP6_CONFIG_INTERFACE_INFO_NAME_SIZE 32

typedef struct {
  CHAR16 Name[EFI_IP6_CONFIG_INTERFACE_INFO_NAME_SIZE];
  UINT8 IfType;
  UINT32 HwAddressSize;
  EFI_MAC_ADDRESS HwAddress;
  // An interface can hold several IPv6 addresses, so a counted list replaces the single station
  // address and mask of the IPv4 structure. Each 4-byte count is padded so that its pointer starts
  // on an 8-byte boundary, at 112 and 128.
  UINT32 AddressInfoCount;
  EFI_IP6_ADDRESS_INFO *AddressInfo;
  UINT32 RouteCount;
  EFI_IP6_ROUTE_TABLE *RouteTable;
} EFI_IP6_CONFIG_INTERFACE_INFO;
EFI_STATIC_ASSERT(offsetof(EFI_IP6_CONFIG_INTERFACE_INFO, HwAddress) == 72);
EFI_STATIC_ASSERT(offsetof(EFI_IP6_CONFIG_INTERFACE_INFO, AddressInfo) == 112);
EFI_STATIC_ASSERT(sizeof(EFI_IP6_CONFIG_INTERFACE_INFO) == 136);

// The low 64 bits of an address, combined with a 64-bit prefix during autoconfiguration.
typedef struct {
  UINT8 Id[8];
} EFI_IP6_CONFIG_INTERFACE_ID;
EFI_STATIC_ASSERT(sizeof(EFI_IP6_CONFIG_INTERFACE_ID) == 8);

// Manual has to be in force before addresses, gateways or DNS servers can be written; automatic
// leaves them to router advertisements and DHCPv6.
typedef enum {
  Ip6ConfigPolicyManual = 0,
  Ip6ConfigPolicyAutomatic = 1
} EFI_IP6_CONFIG_POLICY;
EFI_STATIC_ASSERT(sizeof(EFI_IP6_CONFIG_POLICY) == 4);

typedef struct {
  // Number of neighbour solicitations sent to check that an address is unused; zero turns the
  // check off.
  UINT32 DupAddrDetectTransmits;
} EFI_IP6_CONFIG_DUP_ADDR_DETECT_TRANSMITS;
EFI_STATIC_ASSERT(sizeof(EFI_IP6_CONFIG_DUP_ADDR_DETECT_TRANSMITS) == 4);

// SetData accepts an array of these, so DataSize is a multiple of 18: two addresses take 36 bytes.
// There is no tail padding, as 16 + 1 + 1 shows.
typedef struct {
  EFI_IPv6_ADDRESS Address;
  BOOLEAN IsAnycast;
  // Length in bits, at most 128; it takes the place of the IPv4 subnet mask.
  UINT8 PrefixLength;
} EFI_IP6_CONFIG_MANUAL_ADDRESS;
EFI_STATIC_ASSERT(sizeof(EFI_IP6_CONFIG_MANUAL_ADDRESS) == 18);

// Ip6ConfigDataTypeGateway and Ip6ConfigDataTypeDnsServer data are arrays of EFI_IPv6_ADDRESS.

typedef EFI_STATUS(EFIAPI *EFI_IP6_CONFIG_SET_DATA)(IN EFI_IP6_CONFIG_PROTOCOL *This,
                                                    IN EFI_IP6_CONFIG_DATA_TYPE DataType, IN UINTN DataSize,
                                                    IN VOID *Data);
// Follows the same two-call sizing pattern as its IPv4 counterpart, which matters most for the
// lists, whose length the caller can't know beforehand.
typedef EFI_STATUS(EFIAPI *EFI_IP6_CONFIG_GET_DATA)(IN EFI_IP6_CONFIG_PROTOCOL *This,
                                                    IN EFI_IP6_CONFIG_DATA_TYPE DataType, IN OUT UINTN *DataSize,
                                                    IN VOID *Data OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_IP6_CONFIG_REGISTER_NOTIFY)(IN EFI_IP6_CONFIG_PROTOCOL *This,
                                                           IN EFI_IP6_CONFIG_DATA_TYPE DataType,
                                                           IN EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_IP6_CONFIG_UNREGISTER_NOTIFY)(IN EFI_IP6_CONFIG_PROTOCOL *This,
                                                             IN EFI_IP6_CONFIG_DATA_TYPE DataType,
                                                             IN EFI_EVENT Event);

// Matches the IPv4 table in size and slot order, but the data type numbers mean different things,
// so selectors can't be shared between the two.
struct EFI_IP6_CONFIG_PROTOCOL {
  EFI_IP6_CONFIG_SET_DATA SetData;
  EFI_IP6_CONFIG_GET_DATA GetData;
  EFI_IP6_CONFIG_REGISTER_NOTIFY RegisterDataNotify;
  EFI_IP6_CONFIG_UNREGISTER_NOTIFY UnregisterDataNotify;
};
EFI_STATIC_ASSERT(sizeof(EFI_IP6_CONFIG_PROTOCOL) == 32);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_IP6_CONFIG_PROTOCOL) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_IP6_CONFIG_PROTOCOL, SetData) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_IP6_CONFIG_PROTOCOL, GetData) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_IP6_CONFIG_PROTOCOL, RegisterDataNotify) == 16);
EFI_STATIC_ASSERT(offsetof(EFI_IP6_CONFIG_PROTOCOL, UnregisterDataNotify) == 24);

#ifdef __cplusplus
// Both protocols are installed on the network interface's own handle, so these GUIDs find them
// without creating a child first.
inline EFI_GUID gEfiIp4Config2ProtocolGuid = EFI_IP4_CONFIG2_PROTOCOL_GUID;
inline EFI_GUID gEfiIp6ConfigProtocolGuid = EFI_IP6_CONFIG_PROTOCOL_GUID;
#endif
