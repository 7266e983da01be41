// The resend copy of a request, and its second sending on a new connection.

#include "http/request_resend.h"

#include "http/connection_end.h"
#include "http/request_send.h"
#include "http/response.h"
#include "tcp/tcp_connection.h"

namespace {

HttpTokenWrap *HeadWrap(HttpInstance *Instance) {
  TokenMapItem *Head = TokenMapHeadItem(&Instance->RequestQueue);
  return Head != nullptr ? static_cast<HttpTokenWrap *>(Head->Value) : nullptr;
}

// The copy goes out within the response time limit, as the answer is then
// awaited within it too.
EFI_STATUS SendCopy(HttpInstance *Instance, const UINT8 *Bytes, UINTN Length, UINT64 Ticks) {
  EFI_STATUS Status = ArmResponseTimer(Instance, Ticks);
  if (!EFI_ERROR(Status)) {
    Status = SendRequestBytesNow(Instance, Bytes, Length, Instance->TimeoutTimer);
    DisarmResponseTimer(Instance);
  }
  return Status;
}

}  // namespace

VOID KeepResendCopy(HttpInstance *Instance, EFI_HTTP_TOKEN *Token, const UINT8 *Bytes, UINTN Length) {
  ForgetResendCopy(Instance);
  // The URL takes UrlBuffer's place when the copy is sent, so it is made
  // at least as large as UrlBuffer is always. Only the URL and its NUL are
  // ever read of it: a copy is kept for every request, and zero-filling the
  // rest would cost more than the copy.
  UINTN UrlSize = AsciiLength(Instance->UrlBuffer) + 1;
  UINTN UrlRoom = UrlSize > HttpUrlBufferSize ? UrlSize : HttpUrlBufferSize;
  auto *Copy = static_cast<UINT8 *>(AllocatePoolBytes(Length));
  auto *Url = static_cast<CHAR8 *>(AllocatePoolBytes(UrlRoom));
  if (Copy == nullptr || Url == nullptr) {
    FreePoolBytes(Copy);
    FreePoolBytes(Url);
    return;
  }
  CopyBytes(Copy, Bytes, Length);
  CopyBytes(Url, Instance->UrlBuffer, UrlSize);
  Instance->ResendBytes = Copy;
  Instance->ResendLength = Length;
  Instance->ResendUrl = Url;
  Instance->ResendToken = Token;
}

VOID ForgetResendCopy(HttpInstance *Instance) {
  FreeAndClear(Instance->ResendBytes);
  FreeAndClear(Instance->ResendUrl);
  Instance->ResendLength = 0;
  Instance->ResendToken = nullptr;
}

BOOLEAN HeadRequestResendable(HttpInstance *Instance) {
  HttpTokenWrap *Head = HeadWrap(Instance);
  return Head != nullptr && Instance->RequestQueue.ItemCount == 1 && Head->SendCompleted &&
         Instance->ResendBytes != nullptr && Instance->ResendToken == Head->CallerToken &&
         Instance->ServerHostName != nullptr;
}

EFI_STATUS ResendHeadRequest(HttpInstance *Instance, UINT64 Ticks) {
  // Ownership: the call takes the head request's wrap, the copy and the
  // server's name out of the instance, so that ending the old connection
  // leaves them; the name and the URL go back to the instance, the wrap
  // back to the queue once the copy is sent.
  TokenMapItem *Head = TokenMapHeadItem(&Instance->RequestQueue);
  auto *Wrap = static_cast<HttpTokenWrap *>(Head->Value);
  TokenMapRemove(&Instance->RequestQueue, Head);
  UINT8 *Bytes = Instance->ResendBytes;
  UINTN Length = Instance->ResendLength;
  CHAR8 *Url = Instance->ResendUrl;
  Instance->ResendBytes = nullptr;
  Instance->ResendUrl = nullptr;
  CHAR8 *HostName = Instance->ServerHostName;
  UINT16 Port = Instance->ServerPort;
  Instance->ServerHostName = nullptr;

  // The server is gone: its close_notify, if one can still go, may fail.
  EndConnection(Instance);
  FreePoolBytes(Instance->UrlBuffer);
  Instance->UrlBuffer = Url;
  Instance->ServerHostName = HostName;
  Instance->ServerPort = Port;
  EFI_STATUS Status = OpenNewConnection(Instance, nullptr);
  if (!EFI_ERROR(Status)) {
    Status = SendCopy(Instance, Bytes, Length, Ticks);
  }
  if (!EFI_ERROR(Status)) {
    Wrap->ConnectionNumber = Instance->ConnectionNumber;
    Status = TokenMapInsert(&Instance->RequestQueue, Wrap->CallerToken, Wrap);
  }
  FreePoolBytes(Bytes);
  if (EFI_ERROR(Status)) {
    // The request's token completed when it was first sent.
    FreePoolBytes(Wrap);
    if (Instance->State == HttpStateConnected) {
      EndConnection(Instance);
    }
  }
  return Status;
}
