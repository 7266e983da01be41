#pragma once
// The sending half of Request, common to both forms: a new connection opened
// for the call's server when it needs one, the request bytes built, queued
// and handed to TCP, and on failure the instance left as though the call had
// opened no connection.

#include "http/http_instance.h"
#include "message/url_parser.h"

// What steers the sending of one Request call. The facts live only for the
// call.
struct RequestSend {
  HttpInstance *Instance;
  EFI_HTTP_TOKEN *Token;
  // Request form: the parse of the instance's UrlBuffer, from which the
  // request target is cut. Body-only form: null (no target, not queued).
  const UrlParseResult *Parsed;
  // TRUE: the instance has no connection, and this call opens one to the
  // server in ServerHostName / ServerPort / ServerIp4 / ServerIp6.
  BOOLEAN NewConnection;
};

// Allocates the token's wrap; for a new connection sets up a TLS child of
// its own for the server and the URL, configures TCP, connects and runs the
// handshake; builds the request bytes; queues the token (request form);
// hands the bytes to TCP. On success the token completes later through its
// transmit completion, and *Sent is TRUE. On failure nothing stays
// allocated and the token is never signalled: a new connection is ended
// again (EndConnection), and a failed send spoils the connection it was
// tried on; a failure before any byte was handed to TCP leaves a reused
// connection as it was.
EFI_STATUS SendOnConnection(const RequestSend *Send, BOOLEAN *Sent);

// Opens a new connection to the instance's server for the URL in UrlBuffer:
// a new TLS child set up for that host (name to verify and SNI, the CA
// source the URL chooses, the cipher list as it is now), the TCP child
// configured for the server, the connect and the handshake. The wrap, when
// given, gets its send event. On failure the connection is ended again.
EFI_STATUS OpenNewConnection(HttpInstance *Instance, HttpTokenWrap *Wrap);

// Methods whose request may be sent once more when the connection it went
// out on was closed before any byte of the answer came (RFC 9112, 9.3.1).
BOOLEAN MethodIsIdempotent(EFI_HTTP_METHOD Method);
