// FinishSend: the transmit completion of a request's bytes. It runs as a
// deferred call at TPL_CALLBACK, queued by the notify of the wrap's send
// event (tcp/tcp_events.cpp).

#include "http/connection_end.h"
#include "http/request_queue.h"
#include "http/token_completion.h"
#include "tcp/tcp_events.h"

// The wrap is finished before the caller hears of it, so a caller that acts
// on its event meets an instance whose queue is already up to date. A
// request whose send failed counts as sent all the same: its bytes are gone
// either way, and the next queued request must not wait for it for ever.
VOID FinishSend(HttpTokenWrap *Wrap) {
  if (Wrap == nullptr) {
    return;
  }
  HttpInstance *Instance = Wrap->Owner;
  EFI_HTTP_TOKEN *Token = Wrap->CallerToken;
  EFI_STATUS SendStatus = Instance->LocalAddressIsIPv6 ? Wrap->Tcp6SendToken.CompletionToken.Status
                                                       : Wrap->Tcp4SendToken.CompletionToken.Status;
  if (Instance->AbortingTokens) {
    SendStatus = EFI_ABORTED;
  }
  // A failed send leaves its connection out of step; a connection ended
  // since is none of its business.
  if (EFI_ERROR(SendStatus) && !Instance->AbortingTokens && Wrap->ConnectionNumber == Instance->ConnectionNumber) {
    Instance->SendBroken = TRUE;
    SpoilConnection(Instance);
  }
  ReleaseSendFragments(Wrap);
  CloseSendEvents(Wrap);
  Wrap->SendCompleted = TRUE;
  // A body-only request is never queued: nothing refers to its wrap now.
  if (!WrapIsQueued(Instance, Wrap)) {
    FreePoolBytes(Wrap);
  }
  CompleteCallerToken(Token, SendStatus);
  SendQueuedRequests(Instance);
}
