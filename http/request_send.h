#pragma once
// The sending half of Request, common to both forms: the transport made
// ready for the call's server, the request bytes built, queued and handed to
// TCP, and on failure the transport taken down again.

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
  BOOLEAN FirstConnection;  // the instance had no server before this call
  BOOLEAN Reconnect;        // it had another one, or its TLS session was not usable
  BOOLEAN NewTlsChild;      // this call created the instance's TLS child
};

// Allocates the token's wrap; sets up the TLS session of a new child;
// configures TCP for a first connection or a reconnect; opens the
// connection (with the TLS handshake when it is new); builds the request
// bytes; queues the token (request form); hands the bytes to TCP. On
// success the token completes later through its transmit completion, and
// *Sent is TRUE. On failure nothing stays allocated, the token is never
// signalled, and what the failure reached is undone: after a failed
// transport set-up the TCP connection is shut; after a failed build, queue
// insertion or send the TLS session is closed first. Requests still waiting
// in the queue for a connection that was shut complete with EFI_ABORTED.
EFI_STATUS SendOnConnection(const RequestSend *Send, BOOLEAN *Sent);
