#pragma once
// The server half of Request: the server a URL names, the choice between
// reusing, queueing behind, and replacing the connection, and the server's
// address.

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
  ConnectionNew,    // no server yet, another server, or a connection that cannot be reused
  ConnectionReuse,  // same server, every queued request completed: send now
  ConnectionQueue,  // same server, an earlier request not completed: queue behind it
};

// Parses UrlBuffer and reads its host name and port into *Server, which
// starts zero-filled. On failure *Server holds what was made so far.
EFI_STATUS ReadRequestServer(HttpInstance *Instance, RequestServer *Server);

// Frees what *Server still holds.
VOID ReleaseRequestServer(RequestServer *Server);

// Host names compare byte for byte: "HOST" is another server than "host".
// The connection must also be reusable (ConnectionReusable).
ConnectionPlan ChooseConnection(HttpInstance *Instance, const RequestServer *Server);

// Writes the server's address into ServerIp4 / ServerIp6: from the literal
// when the host is one, else through DNS. Leaves it untouched on failure.
EFI_STATUS ResolveRequestServer(HttpInstance *Instance, const RequestServer *Server);
