#pragma once
// Whether the server keeps the connection after a response (RFC 9112,
// section 9.3): an HTTP/1.1 response keeps it unless a Connection field
// carries "close"; an HTTP/1.0 response ends it unless a Connection field
// carries "keep-alive". A response after which the server ends the
// connection retires it (RetireConnection): it is read to its end, and the
// next request goes out on a new connection.

#include "http/http_instance.h"

// StatusLine: the start of the header block ("HTTP/1.x ..."), Length bytes.
VOID RetireIfServerCloses(HttpInstance *Instance, const CHAR8 *StatusLine, UINTN Length,
                          const EFI_HTTP_MESSAGE *Message);
