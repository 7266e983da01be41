// What the response path asks of the connection when a response's framing
// says it cannot carry another exchange.

#include "http/response.h"

VOID SpoilForFraming(HttpInstance *Instance) {
  // The session can carry no more data: reads stop at once, and the next
  // Request opens a new connection.
  Instance->TlsState = EfiTlsSessionError;
}

VOID RetireAfterResponse(HttpInstance *Instance) {
  // The body that runs to the close ends the session itself; the next
  // Request finds it closing and opens a new connection.
  (void)Instance;
}
