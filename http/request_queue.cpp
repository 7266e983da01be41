// Walks of the transmit queue and the sending of queued requests.

#include "http/request_queue.h"

#include "http/request_url.h"
#include "http/response.h"
#include "http/token_completion.h"
#include "message/request_builder.h"
#include "tcp/tcp_connection.h"
#include "tcp/tcp_events.h"

namespace {

HttpTokenWrap *WrapOf(TokenMapItem *Item) { return static_cast<HttpTokenWrap *>(Item->Value); }

BOOLEAN IsWaiting(const HttpTokenWrap *Wrap) { return !Wrap->SendStarted && !Wrap->SendCompleted; }

// A queued request goes out with the whole URL as its target, without user
// info. A builder that succeeds without bytes has nothing to send: that is
// a failure of the platform's header builder, not a sent request.
EFI_STATUS BuildAndSend(HttpTokenWrap *Wrap) {
  EFI_HTTP_MESSAGE *Message = Wrap->CallerToken->Message;
  CHAR8 *Target = nullptr;
  EFI_STATUS Status = MakeAbsoluteTarget(Message->Data.Request->Url, &Target);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR8 *Bytes = nullptr;
  UINTN Length = 0;
  Status = BuildRequestMessage(Message, Target, &Bytes, &Length);
  FreePoolBytes(Target);
  if (!EFI_ERROR(Status) && (Bytes == nullptr || Length == 0)) {
    Status = EFI_DEVICE_ERROR;
  }
  if (!EFI_ERROR(Status)) {
    Status = SendRequestBytes(Wrap->Owner, Wrap, reinterpret_cast<const UINT8 *>(Bytes), Length);
  }
  FreePoolBytes(Bytes);
  return Status;
}

// A request that can no longer be sent is never answered either: it leaves
// the queue, so that the response path does not match a response to it. Its
// send holds no records: a failed send releases its own.
VOID DropRequest(TokenMap *Map, TokenMapItem *Item, EFI_STATUS Status) {
  HttpTokenWrap *Wrap = WrapOf(Item);
  TokenMapRemove(Map, Item);
  CloseSendEvents(Wrap);
  EFI_HTTP_TOKEN *Token = Wrap->CallerToken;
  FreePoolBytes(Wrap);
  CompleteCallerToken(Token, Status);
}

EFI_STATUS EFIAPI FindWaitingRequest(TokenMap *, TokenMapItem *Item, VOID *Context) {
  if (IsWaiting(WrapOf(Item))) {
    *static_cast<TokenMapItem **>(Context) = Item;
    return EFI_ABORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FindWrap(TokenMap *, TokenMapItem *Item, VOID *Context) {
  return Item->Value == Context ? EFI_ABORTED : EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI RefuseDuplicateToken(TokenMap *, TokenMapItem *Item, VOID *Context) {
  auto *Token = static_cast<EFI_HTTP_TOKEN *>(Context);
  auto *Queued = static_cast<EFI_HTTP_TOKEN *>(Item->Key);
  if (Queued == Token || Queued->Event == Token->Event) {
    return EFI_ACCESS_DENIED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FindUnsentRequest(TokenMap *, TokenMapItem *Item, VOID *) {
  return WrapOf(Item)->SendCompleted ? EFI_SUCCESS : EFI_NOT_READY;
}

EFI_STATUS EFIAPI SendQueuedRequest(TokenMap *Map, TokenMapItem *Item, VOID *) {
  HttpTokenWrap *Wrap = WrapOf(Item);
  if (Wrap->SendCompleted) {
    return EFI_SUCCESS;
  }
  if (Wrap->SendStarted) {
    return EFI_NOT_READY;
  }
  Wrap->SendStarted = TRUE;
  EFI_STATUS Status = BuildAndSend(Wrap);
  if (EFI_ERROR(Status)) {
    DropRequest(Map, Item, Status);
    return EFI_ABORTED;
  }
  return EFI_NOT_READY;
}

VOID SendQueuedRequests(HttpInstance *Instance) {
  EFI_STATUS Status = EFI_ABORTED;
  while (Status == EFI_ABORTED && !Instance->RequestRunning && !Instance->AbortingTokens) {
    Status = TokenMapIterate(&Instance->RequestQueue, SendQueuedRequest, nullptr);
  }
}

// One request at a time, each walk from the head, since each drop changes
// the queue. The tokens' notify functions run only when the outermost
// driver call leaves (http/driver_call.h).
VOID AbortWaitingRequests(HttpInstance *Instance) {
  for (;;) {
    TokenMapItem *Item = nullptr;
    TokenMapIterate(&Instance->RequestQueue, FindWaitingRequest, &Item);
    if (Item == nullptr) {
      break;
    }
    DropRequest(&Instance->RequestQueue, Item, EFI_ABORTED);
  }
}

BOOLEAN WrapIsQueued(HttpInstance *Instance, const HttpTokenWrap *Wrap) {
  return TokenMapIterate(&Instance->RequestQueue, FindWrap, const_cast<HttpTokenWrap *>(Wrap)) == EFI_ABORTED;
}

EFI_STATUS QueueRequest(HttpInstance *Instance, EFI_HTTP_TOKEN *Token) {
  // Ownership: the queue holds the wrap from the insertion on.
  auto *Wrap = AllocateZeroRecord<HttpTokenWrap>();
  if (Wrap == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Wrap->CallerToken = Token;
  Wrap->Owner = Instance;
  Wrap->Method = Instance->Method;
  Wrap->AskedUpgrade = RequestAsksUpgrade(Token->Message);
  EFI_STATUS Status = CreateSendEvent(Wrap);
  if (!EFI_ERROR(Status)) {
    Status = TokenMapInsert(&Instance->RequestQueue, Token, Wrap);
  }
  if (EFI_ERROR(Status)) {
    CloseSendEvents(Wrap);
    FreePoolBytes(Wrap);
  }
  return Status;
}
