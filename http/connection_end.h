#pragma once
// The end of an instance's connection. Whatever ends it ends all of it: the
// TLS session (with close_notify while the session can still carry one), the
// TCP connection and configuration, the TLS child, the body parser, the
// cache (with any partial header), and the requests sent on it that were not
// answered. The next Request then opens a new connection from scratch, with
// a TLS child of its own set up for the server it serves.
//
// Three ways lead there:
//   SpoilConnection   the byte stream is out of step (a framing error, a
//                     time-out inside a record or header block, a protocol
//                     error, a fatal alert, a failed send): nothing more may
//                     be read or sent on it.
//   RetireConnection  the server ends the connection after the response
//                     being read (Connection: close, HTTP/1.0, a body that
//                     runs to the close): that response is read to its end,
//                     no later request goes out on it.
//   EndConnection     Request replaces the connection, or a failure undoes
//                     the one it opened.

#include "http/http_instance.h"

// Marks the connection spoiled. The failing call keeps its own status; its
// reads and sends stop at once (EFI_ABORTED). The connection is ended now,
// or, while a Response of the instance is being read, when that read
// completes its token.
VOID SpoilConnection(HttpInstance *Instance);

// Marks the connection as ending after the response whose header was read
// last. A header read that would follow on it reads nothing.
VOID RetireConnection(HttpInstance *Instance);

// Ends the connection now, as described above. Requests sent on it and not
// answered leave RequestQueue (those waiting to be sent complete with
// EFI_ABORTED); Response tokens waiting behind the one being read complete
// with EFI_ABORTED. The token of a Response being read (the head of
// ResponseQueue) is left to its worker. Afterwards the instance is in
// HttpStateConfigured with no server. Returns the status of the close_notify
// (EFI_SUCCESS when none was due); the connection ends all the same.
EFI_STATUS EndConnection(HttpInstance *Instance);

// Forgets what the instance knew of its connection and server: the server's
// name and port, the body parser, the cache, the copy kept for a resend and
// the connection's flags. The connection itself must be shut already.
VOID ForgetConnectionState(HttpInstance *Instance);

// TRUE when the connection may carry another request: connected, its TLS
// session transferring data, neither spoiled nor retired, no header read
// cut short by the time limit waiting on it, and, when it is
// idle (nothing sent unanswered, no body or bytes pending), not closed by the
// server meanwhile (a FIN, RST or any byte waiting, such as close_notify,
// makes it unusable).
BOOLEAN ConnectionReusable(HttpInstance *Instance);

// TRUE while the token at the head of ResponseQueue is being read.
inline BOOLEAN ResponseBeingRead(const HttpInstance *Instance) { return Instance->ResponseQueue.ItemCount > 0; }
