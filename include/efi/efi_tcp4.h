// UEFI TCPv4 protocol with all its data types, and the TCP4 service binding and protocol GUIDs.
#pragma once

#include "efi_types.h"
#include "efi_network_mode.h"
#include "efi_service_binding.h"

// Lays out in memory the types and call table for driving a UEFI TCPv4 driver. Code locates the
// service binding by its GUID, creates a child and opens the TCP4 protocol on that child's handle.
// Configure comes first, then Connect for an active instance or Accept for a listening one, then
// Transmit and Receive, and finally Close. Connect, Accept, Transmit, Receive and Close each take
// a token whose embedded completion token reports the outcome later, so tokens and buffers must
// outlive the call. The static assertions pin the layout shared with firmware, which assumes
// 8-byte pointers.
#define EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID { 0x00720665, 0x67EB, 0x4A99, { 0xBA, 0xF7, 0xD3, 0xC3, 0x3A, 0x1C, 0x7C, 0xC9 } }
#define EFI_TCP4_PROTOCOL_GUID { 0x65530BC7, 0xA359, 0x410F, { 0xB0, 0x10, 0x5A, 0xAD, 0xC7, 0xEC, 0x2B, 0x62 } }

// Declared ahead of its body because the function pointer types below take a This pointer, while
// the struct itself is built from those same pointer types.
typedef struct EFI_TCP4_PROTOCOL EFI_TCP4_PROTOCOL;

// ---------------------------------------------------------------------------
// Configuration.
// ---------------------------------------------------------------------------
typedef struct {
  // When TRUE, the driver takes the address and mask from the IPv4 default configuration and
  // ignores StationAddress and SubnetMask.
  BOOLEAN UseDefaultAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  // The byte-aligned addresses end at offset 9 (1 + 4 + 4), so one padding byte moves this 2-byte
  // port to offset 10. Zero on an active instance asks the driver to pick a port.
  UINT16 StationPort;
  EFI_IPv4_ADDRESS RemoteAddress;
  UINT16 RemotePort;
  // TRUE prepares the instance for Connect, FALSE makes it a listener for Accept. It ends at byte
  // 19, and 2-byte alignment rounds the struct up to 20.
  BOOLEAN ActiveFlag;
} EFI_TCP4_ACCESS_POINT;
EFI_STATIC_ASSERT(sizeof(EFI_TCP4_ACCESS_POINT) == 20);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_TCP4_ACCESS_POINT) == 2);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_ACCESS_POINT, UseDefaultAddress) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_ACCESS_POINT, StationAddress) == 1);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_ACCESS_POINT, SubnetMask) == 5);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_ACCESS_POINT, StationPort) == 10);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_ACCESS_POINT, RemoteAddress) == 12);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_ACCESS_POINT, RemotePort) == 16);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_ACCESS_POINT, ActiveFlag) == 18);

typedef struct {
  UINT32 ReceiveBufferSize;
  UINT32 SendBufferSize;
  UINT32 MaxSynBackLog;
  // This and the other timeout, time and interval fields are in seconds, whereas DataRetries and
  // KeepAliveProbes are counts.
  UINT32 ConnectionTimeout;
  UINT32 DataRetries;
  UINT32 FinTimeout;
  UINT32 TimeWaitTimeout;
  UINT32 KeepAliveProbes;
  UINT32 KeepAliveTime;
  UINT32 KeepAliveInterval;
  BOOLEAN EnableNagle;
  BOOLEAN EnableTimeStamp;
  BOOLEAN EnableWindowScaling;
  BOOLEAN EnableSelectiveAck;
  BOOLEAN EnablePathMtuDiscovery;
} EFI_TCP4_OPTION;
// Ten UINT32 fields fill 40 bytes and five BOOLEANs bring that to 45; 4-byte alignment then adds
// three bytes of tail padding.
EFI_STATIC_ASSERT(sizeof(EFI_TCP4_OPTION) == 48);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_TCP4_OPTION) == 4);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_OPTION, ReceiveBufferSize) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_OPTION, SendBufferSize) == 4);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_OPTION, MaxSynBackLog) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_OPTION, ConnectionTimeout) == 12);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_OPTION, DataRetries) == 16);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_OPTION, FinTimeout) == 20);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_OPTION, TimeWaitTimeout) == 24);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_OPTION, KeepAliveProbes) == 28);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_OPTION, KeepAliveTime) == 32);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_OPTION, KeepAliveInterval) == 36);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_OPTION, EnableNagle) == 40);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_OPTION, EnableTimeStamp) == 41);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_OPTION, EnableWindowScaling) == 42);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_OPTION, EnableSelectiveAck) == 43);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_OPTION, EnablePathMtuDiscovery) == 44);

// ControlOption is a pointer (as in TCP6), the form firmware interoperates with.
typedef struct {
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  EFI_TCP4_ACCESS_POINT AccessPoint;
  // NULL leaves the TCP parameters at the driver's defaults. AccessPoint ends at 2 + 20 = 22, so
  // two padding bytes precede this pointer at 24.
  EFI_TCP4_OPTION *ControlOption;
} EFI_TCP4_CONFIG_DATA;
EFI_STATIC_ASSERT(sizeof(EFI_TCP4_CONFIG_DATA) == 32);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_TCP4_CONFIG_DATA) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_CONFIG_DATA, TypeOfService) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_CONFIG_DATA, TimeToLive) == 1);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_CONFIG_DATA, AccessPoint) == 2);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_CONFIG_DATA, ControlOption) == 24);

typedef enum {
  Tcp4StateClosed = 0,
  Tcp4StateListen = 1,
  Tcp4StateSynSent = 2,
  Tcp4StateSynReceived = 3,
  // The numbers don't follow the life of a connection strictly: every closing state is above this
  // value, so a test for "at least Established" would also match FinWait1 or LastAck. Compare for
  // equality to learn whether the connection is fully open.
  Tcp4StateEstablished = 4,
  Tcp4StateFinWait1 = 5,
  Tcp4StateFinWait2 = 6,
  Tcp4StateClosing = 7,
  Tcp4StateTimeWait = 8,
  Tcp4StateCloseWait = 9,
  Tcp4StateLastAck = 10
} EFI_TCP4_CONNECTION_STATE;
// The driver writes the state through a caller's pointer in GetModeData, so an enum of another
// width would make the two sides disagree about how many bytes are written.
EFI_STATIC_ASSERT(sizeof(EFI_TCP4_CONNECTION_STATE) == 4);

// ---------------------------------------------------------------------------
// Tokens and data.
// ---------------------------------------------------------------------------
typedef struct {
  // The driver signals this event once the request finishes. A successful return from the call
  // that queued the token means only that the request was accepted.
  EFI_EVENT Event;
  // Holds the real outcome, valid once Event has been signaled; read it then, not straight after
  // the call returns.
  EFI_STATUS Status;
} EFI_TCP4_COMPLETION_TOKEN;
EFI_STATIC_ASSERT(sizeof(EFI_TCP4_COMPLETION_TOKEN) == 16);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_TCP4_COMPLETION_TOKEN) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_COMPLETION_TOKEN, Event) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_COMPLETION_TOKEN, Status) == 8);

typedef struct {
  // Connect needs nothing beyond completion reporting, so the wrapper adds no bytes and stays at
  // 16.
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
} EFI_TCP4_CONNECTION_TOKEN;
EFI_STATIC_ASSERT(sizeof(EFI_TCP4_CONNECTION_TOKEN) == 16);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_TCP4_CONNECTION_TOKEN) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_CONNECTION_TOKEN, CompletionToken) == 0);

typedef struct {
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
  // Filled in when Accept completes successfully. It is a new child for the accepted connection,
  // separate from the listener, and has to be closed and destroyed on its own.
  EFI_HANDLE NewChildHandle;
} EFI_TCP4_LISTEN_TOKEN;
EFI_STATIC_ASSERT(sizeof(EFI_TCP4_LISTEN_TOKEN) == 24);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_TCP4_LISTEN_TOKEN) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_LISTEN_TOKEN, CompletionToken) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_LISTEN_TOKEN, NewChildHandle) == 16);

typedef struct {
  UINT32 FragmentLength;
  // Needs 8-byte alignment, so four padding bytes follow the 4-byte length.
  VOID *FragmentBuffer;
} EFI_TCP4_FRAGMENT_DATA;
EFI_STATIC_ASSERT(sizeof(EFI_TCP4_FRAGMENT_DATA) == 16);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_TCP4_FRAGMENT_DATA) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_FRAGMENT_DATA, FragmentLength) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_FRAGMENT_DATA, FragmentBuffer) == 8);

// FragmentTable holds FragmentCount entries; declared with one.
typedef struct {
  BOOLEAN UrgentFlag;
  // Total capacity of the fragments when the request is queued, and the number of bytes received
  // once it completes.
  UINT32 DataLength;
  UINT32 FragmentCount;
  // Allocate 16 + FragmentCount * 16 bytes: sizeof covers one fragment (32), while three need 64.
  EFI_TCP4_FRAGMENT_DATA FragmentTable[1];
} EFI_TCP4_RECEIVE_DATA;
EFI_STATIC_ASSERT(sizeof(EFI_TCP4_RECEIVE_DATA) == 32);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_TCP4_RECEIVE_DATA) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_RECEIVE_DATA, UrgentFlag) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_RECEIVE_DATA, DataLength) == 4);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_RECEIVE_DATA, FragmentCount) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_RECEIVE_DATA, FragmentTable) == 16);

// FragmentTable holds FragmentCount entries; declared with one.
typedef struct {
  BOOLEAN Push;
  BOOLEAN Urgent;
  // Must equal the sum of the FragmentLength values; for example, fragments of 100 and 28 bytes
  // need 128 here.
  UINT32 DataLength;
  UINT32 FragmentCount;
  EFI_TCP4_FRAGMENT_DATA FragmentTable[1];
} EFI_TCP4_TRANSMIT_DATA;
EFI_STATIC_ASSERT(sizeof(EFI_TCP4_TRANSMIT_DATA) == 32);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_TCP4_TRANSMIT_DATA) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_TRANSMIT_DATA, Push) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_TRANSMIT_DATA, Urgent) == 1);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_TRANSMIT_DATA, DataLength) == 4);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_TRANSMIT_DATA, FragmentCount) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_TRANSMIT_DATA, FragmentTable) == 16);

typedef struct {
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
  union {
    // Both members share the pointer at offset 16, and nothing in the token records which is in
    // use. Set RxData for Receive and TxData for Transmit.
    EFI_TCP4_RECEIVE_DATA *RxData;
    EFI_TCP4_TRANSMIT_DATA *TxData;
  } Packet;
} EFI_TCP4_IO_TOKEN;
EFI_STATIC_ASSERT(sizeof(EFI_TCP4_IO_TOKEN) == 24);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_TCP4_IO_TOKEN) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_IO_TOKEN, CompletionToken) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_IO_TOKEN, Packet) == 16);

typedef struct {
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
  // TRUE drops the connection with a reset; FALSE goes through the normal FIN exchange. Seven
  // padding bytes follow, giving 24.
  BOOLEAN AbortOnClose;
} EFI_TCP4_CLOSE_TOKEN;
EFI_STATIC_ASSERT(sizeof(EFI_TCP4_CLOSE_TOKEN) == 24);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_TCP4_CLOSE_TOKEN) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_CLOSE_TOKEN, CompletionToken) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_CLOSE_TOKEN, AbortOnClose) == 16);

// ---------------------------------------------------------------------------
// Protocol.
// ---------------------------------------------------------------------------
typedef EFI_STATUS(EFIAPI *EFI_TCP4_GET_MODE_DATA)(IN EFI_TCP4_PROTOCOL *This,
                                                   OUT EFI_TCP4_CONNECTION_STATE *Tcp4State OPTIONAL,
                                                   OUT EFI_TCP4_CONFIG_DATA *Tcp4ConfigData OPTIONAL,
                                                   OUT EFI_IP4_MODE_DATA *Ip4ModeData OPTIONAL,
                                                   OUT EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData OPTIONAL,
                                                   OUT EFI_SIMPLE_NETWORK_MODE *SnpModeData OPTIONAL);
// Passing NULL for the configuration resets the instance, which also aborts its pending requests.
typedef EFI_STATUS(EFIAPI *EFI_TCP4_CONFIGURE)(IN EFI_TCP4_PROTOCOL *This,
                                               IN EFI_TCP4_CONFIG_DATA *TcpConfigData OPTIONAL);
// DeleteRoute selects between the two operations: FALSE adds the route described by subnet, mask
// and gateway, TRUE removes it.
typedef EFI_STATUS(EFIAPI *EFI_TCP4_ROUTES)(IN EFI_TCP4_PROTOCOL *This, IN BOOLEAN DeleteRoute,
                                            IN EFI_IPv4_ADDRESS *SubnetAddress, IN EFI_IPv4_ADDRESS *SubnetMask,
                                            IN EFI_IPv4_ADDRESS *GatewayAddress);
typedef EFI_STATUS(EFIAPI *EFI_TCP4_CONNECT)(IN EFI_TCP4_PROTOCOL *This,
                                             IN EFI_TCP4_CONNECTION_TOKEN *ConnectionToken);
typedef EFI_STATUS(EFIAPI *EFI_TCP4_ACCEPT)(IN EFI_TCP4_PROTOCOL *This, IN EFI_TCP4_LISTEN_TOKEN *ListenToken);
typedef EFI_STATUS(EFIAPI *EFI_TCP4_TRANSMIT)(IN EFI_TCP4_PROTOCOL *This, IN EFI_TCP4_IO_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_TCP4_RECEIVE)(IN EFI_TCP4_PROTOCOL *This, IN EFI_TCP4_IO_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_TCP4_CLOSE)(IN EFI_TCP4_PROTOCOL *This, IN EFI_TCP4_CLOSE_TOKEN *CloseToken);
// Takes the inner completion token, so pass the address of CompletionToken from the connection,
// listen or I/O token that was queued. NULL cancels all pending requests of those kinds.
typedef EFI_STATUS(EFIAPI *EFI_TCP4_CANCEL)(IN EFI_TCP4_PROTOCOL *This,
                                            IN EFI_TCP4_COMPLETION_TOKEN *Token OPTIONAL);
// Gives the driver a chance to move packets at once, useful in loops that wait for a token's
// event.
typedef EFI_STATUS(EFIAPI *EFI_TCP4_POLL)(IN EFI_TCP4_PROTOCOL *This);

// Calls go through fixed slots in this table, so member order is part of the binary interface.
// Swapping two entries of equal size would keep sizeof at 80 and still send calls to the wrong
// function; the offset assertions catch that.
struct EFI_TCP4_PROTOCOL {
  EFI_TCP4_GET_MODE_DATA GetModeData;
  EFI_TCP4_CONFIGURE Configure;
  EFI_TCP4_ROUTES Routes;
  EFI_TCP4_CONNECT Connect;
  EFI_TCP4_ACCEPT Accept;
  EFI_TCP4_TRANSMIT Transmit;
  EFI_TCP4_RECEIVE Receive;
  EFI_TCP4_CLOSE Close;
  EFI_TCP4_CANCEL Cancel;
  EFI_TCP4_POLL Poll;
};
EFI_STATIC_ASSERT(sizeof(EFI_TCP4_PROTOCOL) == 80);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_TCP4_PROTOCOL) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_PROTOCOL, GetModeData) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_PROTOCOL, Configure) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_PROTOCOL, Routes) == 16);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_PROTOCOL, Connect) == 24);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_PROTOCOL, Accept) == 32);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_PROTOCOL, Transmit) == 40);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_PROTOCOL, Receive) == 48);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_PROTOCOL, Close) == 56);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_PROTOCOL, Cancel) == 64);
EFI_STATIC_ASSERT(offsetof(EFI_TCP4_PROTOCOL, Poll) == 72);

#ifdef __cplusplus
// The macros are brace initializers and can't be used where an address is needed, so C++ code gets
// real objects. Being inline, they can be defined in a header included by many source files and
// still be one object each.
inline EFI_GUID gEfiTcp4ServiceBindingProtocolGuid = EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID;
inline EFI_GUID gEfiTcp4ProtocolGuid = EFI_TCP4_PROTOCOL_GUID;
#endif
