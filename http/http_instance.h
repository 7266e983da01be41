#pragma once
// The record behind one EFI_HTTP_PROTOCOL that the driver publishes on a
// child handle: the caller's configuration, the instance's state, its TCP and
// TLS blocks, its token queues and the bytes received but not yet delivered.
//
// Ownership: the service binding allocates the record (zero-filled, so every
// field starts at zero or null) and frees it after InstanceCleanup. The
// instance owns its TCP and TLS children, its queues' items, its cache, its
// body parser, its URL buffer and its server host name; never the caller's
// tokens or buffers.

#include "driver/http_service.h"
#include "efi/efi_http.h"
#include "efi/efi_tcp4.h"
#include "efi/efi_tcp6.h"
#include "efi/efi_tls.h"
#include "support/base.h"
#include "support/token_map.h"

struct HttpTokenWrap;  // a caller token joined to its instance and TCP send token
struct MessageParser;  // the body parser of a response

// Values of HttpInstance::State. There is no state 3.
enum HttpState : UINTN {
  HttpStateIdle = 0,          // created, or unconfigured by Configure with no data
  HttpStateConfigured = 1,    // settings stored, the instance's TCP child created and opened
  HttpStateTransportSet = 2,  // the TCP child configured for the server, connection events exist
  HttpStateConnected = 4,     // the TCP connection is established
  HttpStateDisconnected = 5,  // the TCP close has run (also when nothing was connected)
};

// Size of the URL buffer InstanceStart allocates; a longer URL replaces it.
constexpr UINTN HttpUrlBufferSize = 4096;

struct HttpInstance {
  // The six operations; each finds its record as the one containing Http.
  EFI_HTTP_PROTOCOL Http;
  // HttpInstanceSignature while the record is alive; cleared when it is freed.
  UINT32 Signature;
  EFI_HANDLE ChildHandle;  // the handle Http is installed on
  HttpService *Service;    // the service that created the instance
  ListEntry ServiceLink;   // in Service->Instances
  BOOLEAN Destroying;      // TRUE while DestroyChild runs for this instance
  HttpInstance *NextRetired;  // once destroyed, until freed (http/driver_call.h)
  UINTN ActiveCalls;          // its operations under way (http/driver_call.h)
  UINTN State;             // an HttpState; see InstanceStateAtLeast
  EFI_HTTP_METHOD Method;  // of the latest Request that carried request data
  UINTN LastStatusNumber;  // numeric status of the latest response header, e.g. 200
  // EVT_TIMER at TPL_CALLBACK without notify; made on first need by the
  // handshake or the response path and reused; null until then.
  EFI_EVENT TimeoutTimer;

  // ---- TCP block --------------------------------------------------------
  // Both sets exist; LocalAddressIsIPv6 says which one is in use.
  EFI_HANDLE Tcp4Child;                    // the instance's own TCP4 child
  EFI_TCP4_PROTOCOL *Tcp4Interface;        // opened on Tcp4Child for ChildHandle
  EFI_TCP4_CONFIG_DATA Tcp4Settings;       // ControlOption points at Tcp4Tuning
  EFI_TCP4_OPTION Tcp4Tuning;
  EFI_TCP4_CONNECTION_TOKEN Tcp4OpenToken;
  BOOLEAN Tcp4OpenSignalled;
  EFI_TCP4_CLOSE_TOKEN Tcp4ShutToken;
  BOOLEAN Tcp4ShutSignalled;
  CHAR8 *ServerHostName;  // the server connected to; pool memory of the instance
  UINT16 ServerPort;
  EFI_IPv4_ADDRESS ServerIp4;
  EFI_HANDLE Tcp6Child;
  EFI_TCP6_PROTOCOL *Tcp6Interface;
  EFI_TCP6_CONFIG_DATA Tcp6Settings;       // ControlOption points at Tcp6Tuning
  EFI_TCP6_OPTION Tcp6Tuning;
  EFI_TCP6_CONNECTION_TOKEN Tcp6OpenToken;
  BOOLEAN Tcp6OpenSignalled;
  EFI_TCP6_CLOSE_TOKEN Tcp6ShutToken;
  BOOLEAN Tcp6ShutSignalled;
  EFI_IPv6_ADDRESS ServerIp6;
  CHAR8 **HeaderEndSlot;     // the response path's end-of-header-block variable
  CHAR8 **HeaderBufferSlot;  // the response path's accumulated header bytes

  // ---- received bytes and the body parser -------------------------------
  UINT8 *CacheData;        // bytes after what was delivered; null when none
  UINT8 *NextMessage;      // start of the next message inside CacheData, or null
  UINTN CacheLength;       // bytes in CacheData
  UINTN CacheReadOffset;   // bytes of CacheData already delivered
  MessageParser *BodyParser;  // of the current response; null when none or complete
  UINTN ParsedLength;         // context of the body parser's callback
  UINT8 *ParsedData;
  HttpTokenWrap *ParsedWrap;

  // ---- configuration ----------------------------------------------------
  EFI_HTTP_VERSION HttpVersion;  // reported back; requests always go out as HTTP/1.1
  UINT32 TimeOutMillisec;        // reported back; no wait of the driver uses it
  BOOLEAN LocalAddressIsIPv6;    // FALSE: TCP4, DNS4 and the IPv4 fields; TRUE: the IPv6 ones
  EFI_HTTPv4_ACCESS_POINT IPv4Node;
  EFI_HTTPv6_ACCESS_POINT IPv6Node;

  // ---- queues -----------------------------------------------------------
  TokenMap RequestQueue;   // key: the caller's Request token, value: its HttpTokenWrap
  TokenMap ResponseQueue;  // key: the caller's Response token, value: its HttpTokenWrap
  CHAR8 *UrlBuffer;        // ASCII copy of the latest URL; HttpUrlBufferSize bytes or more

  // ---- TLS block --------------------------------------------------------
  BOOLEAN HttpsActive;  // the current request's URL is "https://"
  EFI_SERVICE_BINDING_PROTOCOL *TlsServiceBinding;
  EFI_HANDLE TlsChild;  // non-null: created and configured once
  EFI_TLS_VERSION TlsVersion;  // never assigned, so zero
  EFI_TLS_CONNECTION_END TlsConnectionEnd;
  EFI_TLS_VERIFY TlsVerifyMethod;
  EFI_TLS_VERIFY_HOST TlsVerifyHost;  // packed: Flags, then HostName, 12 bytes
  EFI_TLS_SESSION_STATE TlsInitialSessionState;
  EFI_TLS_PROTOCOL *TlsInterface;
  EFI_TLS_CONFIGURATION_PROTOCOL *TlsConfigInterface;
  EFI_TLS_SESSION_STATE TlsState;  // the session state as last set or read by the record layer
  EFI_TCP4_IO_TOKEN TlsTxToken4;
  EFI_TCP4_TRANSMIT_DATA TlsTxData4;
  EFI_TCP6_IO_TOKEN TlsTxToken6;
  EFI_TCP6_TRANSMIT_DATA TlsTxData6;
  BOOLEAN TlsTxDone;
  EFI_TCP4_IO_TOKEN TlsRxToken4;
  EFI_TCP4_RECEIVE_DATA TlsRxData4;
  EFI_TCP6_IO_TOKEN TlsRxToken6;
  EFI_TCP6_RECEIVE_DATA TlsRxData6;
  BOOLEAN TlsRxDone;

  // ---- completion bookkeeping (http/request*, http/finish_send.cpp) ----
  // TRUE while a Request of this instance runs. Its waits poll the platform,
  // which may dispatch transmit completions; those must not send queued
  // requests while Request is changing the queue or the connection. Request
  // sends what they held back when it ends.
  BOOLEAN RequestRunning;
  // TRUE while clean-up completes the outstanding tokens: a transmit
  // completion then reports EFI_ABORTED and sends nothing more.
  BOOLEAN AbortingTokens;

  // ---- connection lifecycle (http/connection_end.cpp) --------------------
  BOOLEAN ConnectionSpoiled;  // the stream is out of step: nothing more is read or sent on it
  BOOLEAN ConnectionRetired;  // the server ends it after the response whose header came last
  // A header read ran out of time, with part of the header or none: a later
  // Response may still read that header whole, but no new request goes out
  // behind it.
  BOOLEAN HeaderCut;
  BOOLEAN SendBroken;         // a send failed, or the server has gone: no close_notify follows
  UINTN ConnectionNumber;     // counts connections ended, so a late completion knows its own
  // The bytes of the latest request sent on a connection that had carried
  // an earlier one, kept (idempotent methods only) to be sent once more on a
  // new connection if the server has closed the old one before answering.
  // Pool memory of the instance; ResendToken is the caller's Request token.
  UINT8 *ResendBytes;
  UINTN ResendLength;
  CHAR8 *ResendUrl;  // the URL it was sent for, which chooses the CA source
  EFI_HTTP_TOKEN *ResendToken;
};

constexpr UINT32 HttpInstanceSignature = RecordSignature('T', 'h', 'I', 'n');

inline HttpInstance *InstanceOfHttp(EFI_HTTP_PROTOCOL *Http) { return CONTAINING_RECORD(Http, HttpInstance, Http); }

// The instance behind Http when it is one of this driver's, else null (also
// for a null Http). As with the service, the six operations of the table
// are compared before anything past it is read.
HttpInstance *OwnInstanceOfHttp(EFI_HTTP_PROTOCOL *Http);
inline HttpInstance *InstanceOfServiceLink(ListEntry *Link) {
  return CONTAINING_RECORD(Link, HttpInstance, ServiceLink);
}

// State is compared as a signed value, as it is everywhere it is tested.
inline bool InstanceStateAtLeast(const HttpInstance *Instance, HttpState Least) {
  return static_cast<INTN>(Instance->State) >= static_cast<INTN>(Least);
}

// Creates and opens the instance's TCP child of the IP version and allocates
// the URL buffer. Any failure undoes everything and gives EFI_UNSUPPORTED.
EFI_STATUS InstanceStart(HttpInstance *Instance, BOOLEAN UseIpv6);

// Releases everything the instance holds and nulls each pointer it releases,
// so it may run more than once and leaves the record reusable. Statuses of
// the calls it makes are ignored.
VOID InstanceCleanup(HttpInstance *Instance);
