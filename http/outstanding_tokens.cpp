// AbortOutstandingTokens: clean-up of the tokens an instance holds.

#include "http/outstanding_tokens.h"

#include "http/token_completion.h"
#include "support/deferred_call.h"

namespace {

// Every pending TCP token of the instance completes with EFI_ABORTED; the
// notify of each send event queues its transmit completion.
VOID CancelPendingSends(HttpInstance *Instance) {
  if (Instance->LocalAddressIsIPv6) {
    if (Instance->Tcp6Interface != nullptr) {
      Instance->Tcp6Interface->Cancel(Instance->Tcp6Interface, nullptr);
    }
  } else if (Instance->Tcp4Interface != nullptr) {
    Instance->Tcp4Interface->Cancel(Instance->Tcp4Interface, nullptr);
  }
}

// Takes the head item off Map and returns its wrap, or null when Map is empty.
HttpTokenWrap *TakeHead(TokenMap *Map) {
  TokenMapItem *Item = TokenMapHeadItem(Map);
  if (Item == nullptr) {
    return nullptr;
  }
  auto *Wrap = static_cast<HttpTokenWrap *>(Item->Value);
  TokenMapRemove(Map, Item);
  return Wrap;
}

// A request whose token completed (SendCompleted) only waited for its
// response; every other wrap still owes its caller a completion. One wrap
// at a time from the head, each out of the queue before it is freed; the
// completions are signalled when the outermost driver call leaves
// (http/driver_call.h).
VOID AbortQueue(TokenMap *Map, BOOLEAN RequestsQueue) {
  for (HttpTokenWrap *Wrap = TakeHead(Map); Wrap != nullptr; Wrap = TakeHead(Map)) {
    EFI_HTTP_TOKEN *Token = Wrap->CallerToken;
    BOOLEAN Owed = !(RequestsQueue && Wrap->SendCompleted);
    CloseSendEvents(Wrap);
    ReleaseSendFragments(Wrap);
    FreePoolBytes(Wrap);
    if (Owed) {
      CompleteCallerToken(Token, EFI_ABORTED);
    }
  }
}

}  // namespace

VOID AbortOutstandingTokens(HttpInstance *Instance) {
  Instance->AbortingTokens = TRUE;
  CancelPendingSends(Instance);
  // Transmit completions queued so far, and those the cancel just queued,
  // run now and report EFI_ABORTED; body-only wraps, which no queue holds,
  // are released by their completion.
  DeferredCallDispatch();
  AbortQueue(&Instance->RequestQueue, TRUE);
  AbortQueue(&Instance->ResponseQueue, FALSE);
  Instance->AbortingTokens = FALSE;
}
