#pragma once
// The transmit queue of an instance (RequestQueue): walks that check and
// search it, the sending of requests that waited in it, and the abort of
// waiting requests whose connection went away.
//
// A queued request's wrap is in one of three conditions:
//   waiting    SendStarted FALSE: accepted, its bytes not yet handed to TCP;
//   in flight  SendStarted TRUE, SendCompleted FALSE;
//   sent       SendCompleted TRUE: its token has completed; the wrap stays
//              queued until the response path matches a response to it.
// Requests leave the instance in queue order, one in flight at a time, so
// responses, which are matched to the head of the queue, come in that order.

#include "http/http_instance.h"
#include "support/token_map.h"

// Walk callback; Context is an EFI_HTTP_TOKEN. EFI_ACCESS_DENIED when the
// item's token is that token or shares its Event, EFI_SUCCESS otherwise.
// Used on RequestQueue by Request and on ResponseQueue by Response.
EFI_STATUS EFIAPI RefuseDuplicateToken(TokenMap *Map, TokenMapItem *Item, VOID *Context);

// Walk callback, no context: EFI_NOT_READY for a request whose token has
// not completed (waiting or in flight), which stops the walk there;
// EFI_SUCCESS otherwise.
EFI_STATUS EFIAPI FindUnsentRequest(TokenMap *Map, TokenMapItem *Item, VOID *Context);

// Walk callback, no context, of SendQueuedRequests. A sent request:
// EFI_SUCCESS (go on). A request in flight: EFI_NOT_READY (the rest waits
// for its completion). A waiting request is built with its URL in absolute
// form and handed to TCP: EFI_NOT_READY once it is in flight; when building
// or sending fails it leaves the queue, its token completes with that
// status, and the result is EFI_ABORTED (the walk starts over, as the
// token's completion may have changed the queue).
EFI_STATUS EFIAPI SendQueuedRequest(TokenMap *Map, TokenMapItem *Item, VOID *Context);

// Sends the first waiting request of RequestQueue when nothing queued ahead
// of it is in flight; a failing one is completed and the next one tried.
// Sends nothing while a Request of the instance runs or clean-up aborts its
// tokens. Run by the transmit completion after each send and by Request
// when it ends.
VOID SendQueuedRequests(HttpInstance *Instance);

// Completes with EFI_ABORTED, and removes from RequestQueue, every waiting
// request: the connection it waited for is being shut or replaced, and a
// request must not go out on another connection behind later ones.
VOID AbortWaitingRequests(HttpInstance *Instance);

// TRUE when Wrap is the value of an item of RequestQueue.
BOOLEAN WrapIsQueued(HttpInstance *Instance, const HttpTokenWrap *Wrap);

// Queues a request for the current server without sending it, because an
// earlier one has not completed yet: a wrap with its send event, inserted at
// the tail. The transmit completion of the earlier request sends it. On
// failure nothing stays allocated and the token is not queued.
EFI_STATUS QueueRequest(HttpInstance *Instance, EFI_HTTP_TOKEN *Token);
