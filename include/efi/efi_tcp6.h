// UEFI TCPv6 protocol with all its data types, and the TCP6 service binding and protocol GUIDs.
#pragma once

#include "efi_types.h"
#include "efi_network_mode.h"
#include "efi_service_binding.h"

// Gives the TCPv6 counterpart of the firmware TCP interface: its GUIDs, configuration, request
// tokens and call table. A child made through the service binding is set up with Configure,
// becomes connected through Connect or waits for peers through Accept, then moves data with
// Transmit and Receive until Close. Those requests finish asynchronously through the completion
// token at the start of each request token, so the caller keeps token and data alive until the
// event fires. The assertions fix a layout with 8-byte pointers, and several offsets differ from
// TCPv4, so the two sets of types aren't interchangeable.
#define EFI_TCP6_SERVICE_BINDING_PROTOCOL_GUID { 0xEC20EB79, 0x6C1A, 0x4664, { 0x9A, 0x0D, 0xD2, 0xE4, 0xCC, 0x16, 0xD6, 0x64 } }
#define EFI_TCP6_PROTOCOL_GUID { 0x46E44855, 0xBD60, 0x4AB7, { 0xAB, 0x0D, 0xA6, 0x79, 0xB9, 0x44, 0x7D, 0x77 } }

// Lets the function pointer types name the protocol before the struct that holds them is complete.
typedef struct EFI_TCP6_PROTOCOL EFI_TCP6_PROTOCOL;

// ---------------------------------------------------------------------------
// Configuration.
// ---------------------------------------------------------------------------
typedef struct {
  // There is no default-address flag or subnet mask here as in TCPv4. Leaving this address all
  // zero (unspecified) lets the IPv6 driver choose a source address.
  EFI_IPv6_ADDRESS StationAddress;
  UINT16 StationPort;
  // Sits at 18, straight after the port, which works because the asserted offsets treat the
  // 16-byte address as needing no more than 2-byte alignment.
  EFI_IPv6_ADDRESS RemoteAddress;
  UINT16 RemotePort;
  // Chooses the role: TRUE for an instance that will call Connect, FALSE for one that will listen
  // and call Accept. It ends at byte 37, rounded up to 38.
  BOOLEAN ActiveFlag;
} EFI_TCP6_ACCESS_POINT;
EFI_STATIC_ASSERT(sizeof(EFI_TCP6_ACCESS_POINT) == 38);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_TCP6_ACCESS_POINT) == 2);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_ACCESS_POINT, StationAddress) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_ACCESS_POINT, StationPort) == 16);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_ACCESS_POINT, RemoteAddress) == 18);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_ACCESS_POINT, RemotePort) == 34);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_ACCESS_POINT, ActiveFlag) == 36);

typedef struct {
  UINT32 ReceiveBufferSize;
  UINT32 SendBufferSize;
  // Matters for a listening instance, where it limits how many connection attempts may be waiting.
  UINT32 MaxSynBackLog;
  UINT32 ConnectionTimeout;
  UINT32 DataRetries;
  UINT32 FinTimeout;
  UINT32 TimeWaitTimeout;
  UINT32 KeepAliveProbes;
  // Idle seconds before the first keep-alive probe; KeepAliveInterval is the gap between later
  // probes, and KeepAliveProbes limits how many go unanswered before the connection is dropped.
  UINT32 KeepAliveTime;
  UINT32 KeepAliveInterval;
  BOOLEAN EnableNagle;
  BOOLEAN EnableTimeStamp;
  BOOLEAN EnableWindowScaling;
  BOOLEAN EnableSelectiveAck;
  BOOLEAN EnablePathMtuDiscovery;
} EFI_TCP6_OPTION;
// Same layout as the TCPv4 options: 40 bytes of UINT32 fields, five flag bytes and three bytes of
// tail padding.
EFI_STATIC_ASSERT(sizeof(EFI_TCP6_OPTION) == 48);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_TCP6_OPTION) == 4);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_OPTION, ReceiveBufferSize) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_OPTION, SendBufferSize) == 4);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_OPTION, MaxSynBackLog) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_OPTION, ConnectionTimeout) == 12);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_OPTION, DataRetries) == 16);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_OPTION, FinTimeout) == 20);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_OPTION, TimeWaitTimeout) == 24);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_OPTION, KeepAliveProbes) == 28);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_OPTION, KeepAliveTime) == 32);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_OPTION, KeepAliveInterval) == 36);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_OPTION, EnableNagle) == 40);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_OPTION, EnableTimeStamp) == 41);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_OPTION, EnableWindowScaling) == 42);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_OPTION, EnableSelectiveAck) == 43);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_OPTION, EnablePathMtuDiscovery) == 44);

typedef struct {
  UINT8 TrafficClass;
  UINT8 HopLimit;
  EFI_TCP6_ACCESS_POINT AccessPoint;
  // May be NULL to accept the driver's default TCP parameters. AccessPoint ends at 2 + 38 = 40,
  // already a multiple of 8, so unlike TCPv4 no padding comes before this pointer.
  EFI_TCP6_OPTION *ControlOption;
} EFI_TCP6_CONFIG_DATA;
EFI_STATIC_ASSERT(sizeof(EFI_TCP6_CONFIG_DATA) == 48);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_TCP6_CONFIG_DATA) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_CONFIG_DATA, TrafficClass) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_CONFIG_DATA, HopLimit) == 1);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_CONFIG_DATA, AccessPoint) == 2);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_CONFIG_DATA, ControlOption) == 40);

typedef enum {
  // The values match the TCPv4 enum one for one, although the two are separate types.
  Tcp6StateClosed = 0,
  Tcp6StateListen = 1,
  Tcp6StateSynSent = 2,
  Tcp6StateSynReceived = 3,
  Tcp6StateEstablished = 4,
  Tcp6StateFinWait1 = 5,
  Tcp6StateFinWait2 = 6,
  Tcp6StateClosing = 7,
  Tcp6StateTimeWait = 8,
  // The peer has closed its sending side, but this side may still transmit until it closes too.
  Tcp6StateCloseWait = 9,
  Tcp6StateLastAck = 10
} EFI_TCP6_CONNECTION_STATE;
// Fixes the width of the value GetModeData stores through its state pointer.
EFI_STATIC_ASSERT(sizeof(EFI_TCP6_CONNECTION_STATE) == 4);

// ---------------------------------------------------------------------------
// Tokens and data.
// ---------------------------------------------------------------------------
typedef struct {
  // Created by the caller before the token is queued; the driver signals it when the request
  // completes, fails or is cancelled.
  EFI_EVENT Event;
  // Written by the driver before it signals Event, so an error that occurs after queuing shows up
  // here and not in the call's return value.
  EFI_STATUS Status;
} EFI_TCP6_COMPLETION_TOKEN;
EFI_STATIC_ASSERT(sizeof(EFI_TCP6_COMPLETION_TOKEN) == 16);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_TCP6_COMPLETION_TOKEN) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_COMPLETION_TOKEN, Event) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_COMPLETION_TOKEN, Status) == 8);

typedef struct {
  // Placed first here and in the other request tokens, so its address equals that of the enclosing
  // token.
  EFI_TCP6_COMPLETION_TOKEN CompletionToken;
} EFI_TCP6_CONNECTION_TOKEN;
EFI_STATIC_ASSERT(sizeof(EFI_TCP6_CONNECTION_TOKEN) == 16);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_TCP6_CONNECTION_TOKEN) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_CONNECTION_TOKEN, CompletionToken) == 0);

typedef struct {
  EFI_TCP6_COMPLETION_TOKEN CompletionToken;
  // Meaningful only after a successful completion. Open the TCP6 protocol on this handle to talk
  // to the peer; the listening instance stays available for another Accept.
  EFI_HANDLE NewChildHandle;
} EFI_TCP6_LISTEN_TOKEN;
EFI_STATIC_ASSERT(sizeof(EFI_TCP6_LISTEN_TOKEN) == 24);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_TCP6_LISTEN_TOKEN) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_LISTEN_TOKEN, CompletionToken) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_LISTEN_TOKEN, NewChildHandle) == 16);

typedef struct {
  // Counts bytes in one buffer. Four bytes of padding follow, so each table entry takes 16 bytes.
  UINT32 FragmentLength;
  VOID *FragmentBuffer;
} EFI_TCP6_FRAGMENT_DATA;
EFI_STATIC_ASSERT(sizeof(EFI_TCP6_FRAGMENT_DATA) == 16);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_TCP6_FRAGMENT_DATA) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_FRAGMENT_DATA, FragmentLength) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_FRAGMENT_DATA, FragmentBuffer) == 8);

// FragmentTable holds FragmentCount entries; declared with one.
typedef struct {
  BOOLEAN UrgentFlag;
  // Set to the combined size of the buffers before Receive; on completion it tells how many bytes
  // arrived, which can be fewer.
  UINT32 DataLength;
  UINT32 FragmentCount;
  // FragmentCount ends at byte 12, and the pointer inside each entry pushes the table to 16. Two
  // entries therefore need 16 + 2 * 16 = 48 bytes, more than sizeof gives.
  EFI_TCP6_FRAGMENT_DATA FragmentTable[1];
} EFI_TCP6_RECEIVE_DATA;
EFI_STATIC_ASSERT(sizeof(EFI_TCP6_RECEIVE_DATA) == 32);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_TCP6_RECEIVE_DATA) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_RECEIVE_DATA, UrgentFlag) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_RECEIVE_DATA, DataLength) == 4);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_RECEIVE_DATA, FragmentCount) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_RECEIVE_DATA, FragmentTable) == 16);

// FragmentTable holds FragmentCount entries; declared with one.
typedef struct {
  // Asks for the data to be sent promptly instead of being held back to join later data.
  BOOLEAN Push;
  BOOLEAN Urgent;
  UINT32 DataLength;
  UINT32 FragmentCount;
  // The fragments are sent in table order as one run of bytes, and their buffers must stay
  // unchanged until the token completes.
  EFI_TCP6_FRAGMENT_DATA FragmentTable[1];
} EFI_TCP6_TRANSMIT_DATA;
EFI_STATIC_ASSERT(sizeof(EFI_TCP6_TRANSMIT_DATA) == 32);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_TCP6_TRANSMIT_DATA) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_TRANSMIT_DATA, Push) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_TRANSMIT_DATA, Urgent) == 1);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_TRANSMIT_DATA, DataLength) == 4);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_TRANSMIT_DATA, FragmentCount) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_TRANSMIT_DATA, FragmentTable) == 16);

typedef struct {
  EFI_TCP6_COMPLETION_TOKEN CompletionToken;
  // The union adds one pointer, not two, which keeps the token at 24 bytes. The call the token is
  // passed to decides which member is read.
  union {
    EFI_TCP6_RECEIVE_DATA *RxData;
    EFI_TCP6_TRANSMIT_DATA *TxData;
  } Packet;
} EFI_TCP6_IO_TOKEN;
EFI_STATIC_ASSERT(sizeof(EFI_TCP6_IO_TOKEN) == 24);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_TCP6_IO_TOKEN) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_IO_TOKEN, CompletionToken) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_IO_TOKEN, Packet) == 16);

typedef struct {
  EFI_TCP6_COMPLETION_TOKEN CompletionToken;
  // FALSE asks for an orderly shutdown and TRUE for an immediate reset, which can discard data
  // still in transit.
  BOOLEAN AbortOnClose;
} EFI_TCP6_CLOSE_TOKEN;
EFI_STATIC_ASSERT(sizeof(EFI_TCP6_CLOSE_TOKEN) == 24);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_TCP6_CLOSE_TOKEN) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_CLOSE_TOKEN, CompletionToken) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_CLOSE_TOKEN, AbortOnClose) == 16);

// ---------------------------------------------------------------------------
// Protocol.
// ---------------------------------------------------------------------------
typedef EFI_STATUS(EFIAPI *EFI_TCP6_GET_MODE_DATA)(IN EFI_TCP6_PROTOCOL *This,
                                                   OUT EFI_TCP6_CONNECTION_STATE *Tcp6State OPTIONAL,
                                                   OUT EFI_TCP6_CONFIG_DATA *Tcp6ConfigData OPTIONAL,
                                                   OUT EFI_IP6_MODE_DATA *Ip6ModeData OPTIONAL,
                                                   OUT EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData OPTIONAL,
                                                   OUT EFI_SIMPLE_NETWORK_MODE *SnpModeData OPTIONAL);
// A NULL configuration returns the instance to its unconfigured state; to change settings on a
// configured instance, reset it this way first.
typedef EFI_STATUS(EFIAPI *EFI_TCP6_CONFIGURE)(IN EFI_TCP6_PROTOCOL *This,
                                               IN EFI_TCP6_CONFIG_DATA *Tcp6ConfigData OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_TCP6_CONNECT)(IN EFI_TCP6_PROTOCOL *This,
                                             IN EFI_TCP6_CONNECTION_TOKEN *ConnectionToken);
typedef EFI_STATUS(EFIAPI *EFI_TCP6_ACCEPT)(IN EFI_TCP6_PROTOCOL *This, IN EFI_TCP6_LISTEN_TOKEN *ListenToken);
typedef EFI_STATUS(EFIAPI *EFI_TCP6_TRANSMIT)(IN EFI_TCP6_PROTOCOL *This, IN EFI_TCP6_IO_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_TCP6_RECEIVE)(IN EFI_TCP6_PROTOCOL *This, IN EFI_TCP6_IO_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_TCP6_CLOSE)(IN EFI_TCP6_PROTOCOL *This, IN EFI_TCP6_CLOSE_TOKEN *CloseToken);
// Identifies a request by the address of its completion token, so a copy of the token won't match.
// With NULL, pending connect, accept, transmit and receive requests are all cancelled.
typedef EFI_STATUS(EFIAPI *EFI_TCP6_CANCEL)(IN EFI_TCP6_PROTOCOL *This,
                                            IN EFI_TCP6_COMPLETION_TOKEN *Token OPTIONAL);
// Useful when waiting on an event in a tight loop, since it lets the driver process traffic
// without waiting for its own timer.
typedef EFI_STATUS(EFIAPI *EFI_TCP6_POLL)(IN EFI_TCP6_PROTOCOL *This);

// There is no Routes entry here, so from Connect onward each slot lies 8 bytes lower than in the
// TCPv4 table: Connect is at 16 instead of 24. Calling through the wrong table type would reach a
// different function.
struct EFI_TCP6_PROTOCOL {
  EFI_TCP6_GET_MODE_DATA GetModeData;
  EFI_TCP6_CONFIGURE Configure;
  EFI_TCP6_CONNECT Connect;
  EFI_TCP6_ACCEPT Accept;
  EFI_TCP6_TRANSMIT Transmit;
  EFI_TCP6_RECEIVE Receive;
  EFI_TCP6_CLOSE Close;
  EFI_TCP6_CANCEL Cancel;
  EFI_TCP6_POLL Poll;
};
EFI_STATIC_ASSERT(sizeof(EFI_TCP6_PROTOCOL) == 72);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_TCP6_PROTOCOL) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_PROTOCOL, GetModeData) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_PROTOCOL, Configure) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_PROTOCOL, Connect) == 16);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_PROTOCOL, Accept) == 24);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_PROTOCOL, Transmit) == 32);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_PROTOCOL, Receive) == 40);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_PROTOCOL, Close) == 48);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_PROTOCOL, Cancel) == 56);
EFI_STATIC_ASSERT(offsetof(EFI_TCP6_PROTOCOL, Poll) == 64);

#ifdef __cplusplus
// Used to find the service binding that creates and destroys children, while the next GUID opens
// the protocol on a child. These objects exist in C++ only; C code has to initialize its own
// EFI_GUID from the macros.
inline EFI_GUID gEfiTcp6ServiceBindingProtocolGuid = EFI_TCP6_SERVICE_BINDING_PROTOCOL_GUID;
inline EFI_GUID gEfiTcp6ProtocolGuid = EFI_TCP6_PROTOCOL_GUID;
#endif
