// UEFI IPv4/IPv6 configuration and mode data, managed network configuration data and simple network mode, as the TCP protocols' GetModeData report them.
#pragma once

#include "efi_types.h"

// ---------------------------------------------------------------------------
// IPv4.
// ---------------------------------------------------------------------------
typedef struct {
  UINT8 DefaultProtocol;
  BOOLEAN AcceptAnyProtocol;
  BOOLEAN AcceptIcmpErrors;
  BOOLEAN AcceptBroadcast;
  BOOLEAN AcceptPromiscuous;
  // When this is TRUE the driver obtains the station address by itself, so StationAddress and
  // SubnetMask in the same structure are ignored as input.
  BOOLEAN UseDefaultAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  BOOLEAN DoNotFragment;
  BOOLEAN RawData;
  // Both time-outs are in microseconds, and 0 means no time-out.
  UINT32 ReceiveTimeout;
  UINT32 TransmitTimeout;
} EFI_IP4_CONFIG_DATA;
// Six single bytes put StationAddress at 6, which works because the address type needs no 4-byte
// alignment. The next byte fields end at 18, two padding bytes bring ReceiveTimeout to 20, and two
// UINT32 values close the structure at 28.
EFI_STATIC_ASSERT(sizeof(EFI_IP4_CONFIG_DATA) == 28);
EFI_STATIC_ASSERT(offsetof(EFI_IP4_CONFIG_DATA, StationAddress) == 6);
EFI_STATIC_ASSERT(offsetof(EFI_IP4_CONFIG_DATA, ReceiveTimeout) == 20);

typedef struct {
  EFI_IPv4_ADDRESS SubnetAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  EFI_IPv4_ADDRESS GatewayAddress;
} EFI_IP4_ROUTE_TABLE;
EFI_STATIC_ASSERT(sizeof(EFI_IP4_ROUTE_TABLE) == 12);

typedef struct {
  UINT8 Type;
  UINT8 Code;
} EFI_IP4_ICMP_TYPE;
EFI_STATIC_ASSERT(sizeof(EFI_IP4_ICMP_TYPE) == 2);

typedef struct {
  BOOLEAN IsStarted;
  UINT32 MaxPacketSize;
  // Holds meaningful settings only while IsConfigured is TRUE, so test that flag before reading
  // it.
  EFI_IP4_CONFIG_DATA ConfigData;
  BOOLEAN IsConfigured;
  UINT32 GroupCount;
  // Each count belongs to the pointer that follows it. Bound every walk by that count, because the
  // arrays carry no end marker.
  EFI_IPv4_ADDRESS *GroupTable;
  UINT32 RouteCount;
  EFI_IP4_ROUTE_TABLE *RouteTable;
  UINT32 IcmpTypeCount;
  EFI_IP4_ICMP_TYPE *IcmpTypeList;
} EFI_IP4_MODE_DATA;
// The 28-byte ConfigData at 8 ends at 36, where IsConfigured follows. GroupCount at 40 is then
// padded so that the 8-byte GroupTable pointer lands on 48.
EFI_STATIC_ASSERT(sizeof(EFI_IP4_MODE_DATA) == 88);
EFI_STATIC_ASSERT(offsetof(EFI_IP4_MODE_DATA, ConfigData) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_IP4_MODE_DATA, IsConfigured) == 36);
EFI_STATIC_ASSERT(offsetof(EFI_IP4_MODE_DATA, GroupTable) == 48);
EFI_STATIC_ASSERT(offsetof(EFI_IP4_MODE_DATA, IcmpTypeList) == 80);

// ---------------------------------------------------------------------------
// IPv6.
// ---------------------------------------------------------------------------
typedef struct {
  UINT8 DefaultProtocol;
  BOOLEAN AcceptAnyProtocol;
  BOOLEAN AcceptIcmpErrors;
  BOOLEAN AcceptPromiscuous;
  EFI_IPv6_ADDRESS DestinationAddress;
  EFI_IPv6_ADDRESS StationAddress;
  UINT8 TrafficClass;
  UINT8 HopLimit;
  UINT32 FlowLabel;
  UINT32 ReceiveTimeout;
  UINT32 TransmitTimeout;
} EFI_IP6_CONFIG_DATA;
EFI_STATIC_ASSERT(sizeof(EFI_IP6_CONFIG_DATA) == 52);
EFI_STATIC_ASSERT(offsetof(EFI_IP6_CONFIG_DATA, DestinationAddress) == 4);
EFI_STATIC_ASSERT(offsetof(EFI_IP6_CONFIG_DATA, FlowLabel) == 40);

typedef struct {
  EFI_IPv6_ADDRESS Address;
  UINT8 PrefixLength;
} EFI_IP6_ADDRESS_INFO;
// There is no tail padding, so entry n of an array starts at n * 17; entry 2 is at byte 34.
EFI_STATIC_ASSERT(sizeof(EFI_IP6_ADDRESS_INFO) == 17);

typedef struct {
  EFI_IPv6_ADDRESS Gateway;
  EFI_IPv6_ADDRESS Destination;
  UINT8 PrefixLength;
} EFI_IP6_ROUTE_TABLE;
EFI_STATIC_ASSERT(sizeof(EFI_IP6_ROUTE_TABLE) == 33);

typedef enum {
  // In this state address resolution is still running, so the LinkAddress of the cache entry
  // cannot be used yet.
  EfiNeighborInComplete = 0,
  EfiNeighborReachable = 1,
  EfiNeighborStale = 2,
  EfiNeighborDelay = 3,
  EfiNeighborProbe = 4
} EFI_IP6_NEIGHBOR_STATE;
EFI_STATIC_ASSERT(sizeof(EFI_IP6_NEIGHBOR_STATE) == 4);

typedef struct {
  EFI_IPv6_ADDRESS Neighbor;
  EFI_MAC_ADDRESS LinkAddress;
  EFI_IP6_NEIGHBOR_STATE State;
} EFI_IP6_NEIGHBOR_CACHE;
// 16 bytes of IPv6 address, 32 of EFI_MAC_ADDRESS and the 4-byte state add up to 52.
EFI_STATIC_ASSERT(sizeof(EFI_IP6_NEIGHBOR_CACHE) == 52);

typedef struct {
  UINT8 Type;
  UINT8 Code;
} EFI_IP6_ICMP_TYPE;
EFI_STATIC_ASSERT(sizeof(EFI_IP6_ICMP_TYPE) == 2);

typedef struct {
  BOOLEAN IsStarted;
  UINT32 MaxPacketSize;
  EFI_IP6_CONFIG_DATA ConfigData;
  BOOLEAN IsConfigured;
  UINT32 AddressCount;
  // This list and the other arrays below are allocated by the driver when it reports mode data,
  // and the caller releases them with FreePool.
  EFI_IP6_ADDRESS_INFO *AddressList;
  UINT32 GroupCount;
  EFI_IPv6_ADDRESS *GroupTable;
  UINT32 RouteCount;
  EFI_IP6_ROUTE_TABLE *RouteTable;
  UINT32 NeighborCount;
  EFI_IP6_NEIGHBOR_CACHE *NeighborCache;
  UINT32 PrefixCount;
  EFI_IP6_ADDRESS_INFO *PrefixTable;
  UINT32 IcmpTypeCount;
  EFI_IP6_ICMP_TYPE *IcmpTypeList;
} EFI_IP6_MODE_DATA;
// ConfigData fills 8 to 60. From AddressCount at 64 on, each UINT32 count takes four padding bytes
// before its pointer, so a pair costs 16 bytes and six pairs end at 160.
EFI_STATIC_ASSERT(sizeof(EFI_IP6_MODE_DATA) == 160);
EFI_STATIC_ASSERT(offsetof(EFI_IP6_MODE_DATA, ConfigData) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_IP6_MODE_DATA, IsConfigured) == 60);
EFI_STATIC_ASSERT(offsetof(EFI_IP6_MODE_DATA, AddressList) == 72);
EFI_STATIC_ASSERT(offsetof(EFI_IP6_MODE_DATA, IcmpTypeList) == 152);

// ---------------------------------------------------------------------------
// Managed network configuration data.
// ---------------------------------------------------------------------------
typedef struct {
  UINT32 ReceivedQueueTimeoutValue;
  UINT32 TransmitQueueTimeoutValue;
  // An EtherType in host byte order; 0 lets frames of every protocol type through.
  UINT16 ProtocolTypeFilter;
  BOOLEAN EnableUnicastReceive;
  BOOLEAN EnableMulticastReceive;
  BOOLEAN EnableBroadcastReceive;
  BOOLEAN EnablePromiscuousReceive;
  BOOLEAN FlushQueuesOnReset;
  BOOLEAN EnableReceiveTimestamps;
  BOOLEAN DisableBackgroundPolling;
} EFI_MANAGED_NETWORK_CONFIG_DATA;
// The seven flags after the filter end at 17, and the 4-byte alignment of the time-outs rounds the
// size up to 20.
EFI_STATIC_ASSERT(sizeof(EFI_MANAGED_NETWORK_CONFIG_DATA) == 20);
EFI_STATIC_ASSERT(offsetof(EFI_MANAGED_NETWORK_CONFIG_DATA, ProtocolTypeFilter) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_MANAGED_NETWORK_CONFIG_DATA, DisableBackgroundPolling) == 16);

// ---------------------------------------------------------------------------
// Simple network mode.
// ---------------------------------------------------------------------------
#define MAX_MCAST_FILTER_CNT 16

typedef enum {
  EfiSimpleNetworkStopped = 0,
  EfiSimpleNetworkStarted = 1,
  EfiSimpleNetworkInitialized = 2,
  // An upper bound for range checks, not a state an interface can be in.
  EfiSimpleNetworkMaxState = 3
} EFI_SIMPLE_NETWORK_STATE;

typedef struct {
  // Carries an EFI_SIMPLE_NETWORK_STATE value, stored as UINT32 so that its width does not depend
  // on the compiler's choice for enums.
  UINT32 State;
  UINT32 HwAddressSize;
  UINT32 MediaHeaderSize;
  UINT32 MaxPacketSize;
  UINT32 NvRamSize;
  UINT32 NvRamAccessSize;
  UINT32 ReceiveFilterMask;
  UINT32 ReceiveFilterSetting;
  UINT32 MaxMCastFilterCount;
  UINT32 MCastFilterCount;
  // The array has a fixed 16 slots, but only the first MCastFilterCount of them are in use.
  // MaxMCastFilterCount may be lower than 16 and limits how many may be set.
  EFI_MAC_ADDRESS MCastFilter[MAX_MCAST_FILTER_CNT];
  EFI_MAC_ADDRESS CurrentAddress;
  EFI_MAC_ADDRESS BroadcastAddress;
  EFI_MAC_ADDRESS PermanentAddress;
  UINT8 IfType;
  BOOLEAN MacAddressChangeable;
  BOOLEAN MultipleTxSupported;
  BOOLEAN MediaPresentSupported;
  BOOLEAN MediaPresent;
} EFI_SIMPLE_NETWORK_MODE;
// Ten UINT32 fields take 40 bytes and 16 filters of 32 bytes reach 552. Three more addresses reach
// 648, and five single bytes are padded from 653 to 656.
EFI_STATIC_ASSERT(sizeof(EFI_SIMPLE_NETWORK_MODE) == 656);
EFI_STATIC_ASSERT(offsetof(EFI_SIMPLE_NETWORK_MODE, MCastFilter) == 40);
EFI_STATIC_ASSERT(offsetof(EFI_SIMPLE_NETWORK_MODE, CurrentAddress) == 552);
EFI_STATIC_ASSERT(offsetof(EFI_SIMPLE_NETWORK_MODE, IfType) == 648);
