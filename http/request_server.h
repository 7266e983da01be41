#pragma once
// The server half of Request: the TLS child, the server a URL names, the
// choice between reusing, queueing behind, and replacing the connection,
// the server's address, and the close of the connection being replaced.

#include "http/http_instance.h"
#include "message/url_parser.h"

// The port of an "https" URL that names none (RFC 9110, section 4.2.2).
constexpr UINT16 HttpsDefaultPort = 443;

// The server of the request URL in the instance's UrlBuffer. The call owns
// both allocations until ReleaseRequestServer; the instance may take the
// host name over (then HostName is null here).
struct RequestServer {
  UrlParseResult *Parsed;
  CHAR8 *HostName;  // decoded; an IPv6 instance's without brackets
  UINT16 Port;      // HttpsDefaultPort when the URL names none, or none valid
};

// What Request does with the connection for one request.
enum ConnectionPlan {
  ConnectionFirst,      // the instance has no server yet
  ConnectionReconnect,  // another server, or the TLS session is not usable
  ConnectionReuse,      // same server, every queued request completed: send now
  ConnectionQueue,      // same server, an earlier request not completed: queue behind it
};

// Creates the instance's TLS child when it has none (*NewTlsChild TRUE).
// EFI_DEVICE_ERROR when it cannot be made.
EFI_STATUS EnsureTlsChild(HttpInstance *Instance, BOOLEAN *NewTlsChild);

// Parses UrlBuffer and reads its host name and port into *Server, which
// starts zero-filled. On failure *Server holds what was made so far.
EFI_STATUS ReadRequestServer(HttpInstance *Instance, RequestServer *Server);

// Frees what *Server still holds.
VOID ReleaseRequestServer(RequestServer *Server);

// Host names compare byte for byte: "HOST" is another server than "host".
ConnectionPlan ChooseConnection(HttpInstance *Instance, const RequestServer *Server, BOOLEAN NewTlsChild);

// Writes the server's address into ServerIp4 / ServerIp6: from the literal
// when the host is one, else through DNS. Leaves it untouched on failure.
EFI_STATUS ResolveRequestServer(HttpInstance *Instance, const RequestServer *Server);

// Takes down the connection to the old server before the TCP child is
// configured for the new one. With a new TLS child only TCP is shut;
// otherwise the TLS session is closed (while its I/O tokens exist), the
// tokens closed, TCP shut and the tokens made again for the coming
// handshake. Shutting TCP also unconfigures the child and closes its
// connection events. The status of the TLS close (the connection is taken
// down all the same, and no tokens are made) or of the token creation.
EFI_STATUS CloseOldConnection(HttpInstance *Instance, BOOLEAN NewTlsChild);
