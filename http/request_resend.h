#pragma once
// A request sent once more on a new connection. A server may close an idle
// connection at any moment, also just as the next request goes out on it
// (RFC 9112, section 9.3.1): a request sent on a reused connection whose
// server closed it before any byte of the answer arrived is sent again, once,
// on a new connection, when its method is idempotent. The caller sees its one
// Request token and one Response.

#include "http/http_instance.h"

// Ownership: copies Length bytes and the URL in UrlBuffer into the
// instance's resend copy (freeing the previous one) for the caller's Token.
// Without pool room no copy is kept, and the request is not sent again.
VOID KeepResendCopy(HttpInstance *Instance, EFI_HTTP_TOKEN *Token, const UINT8 *Bytes, UINTN Length);

// Frees the resend copy, if any.
VOID ForgetResendCopy(HttpInstance *Instance);

// TRUE when the request at the head of RequestQueue is the only one
// outstanding, has been sent, and has a resend copy.
BOOLEAN HeadRequestResendable(HttpInstance *Instance);

// Ends the connection, opens a new one to the same server and sends the
// resend copy there, synchronously, within Ticks (100 ns units); the head
// request then waits for its answer on the new connection. The copy is
// used up either way. On failure the connection is ended and the head
// request is gone with it.
EFI_STATUS ResendHeadRequest(HttpInstance *Instance, UINT64 Ticks);
