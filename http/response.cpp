// Response: the EFI_HTTP_PROTOCOL operation through which a caller collects
// the answer to the instance's oldest outstanding request, header and body
// in one or more calls. The worker (response_worker.cpp) completes each
// token before the call that runs it returns.

#include "http/http_protocol.h"
#include "http/driver_call.h"
#include "http/request_queue.h"
#include "http/response.h"

namespace {

// A token given while a worker of the instance runs (from a notify function
// that the worker's waits let run) waits in ResponseQueue behind it. The
// worker that ends serves them in order; a token given while this runs
// joins the queue behind them.
VOID ServeWaitingResponses(HttpInstance *Instance) {
  for (TokenMapItem *Item = TokenMapHeadItem(&Instance->ResponseQueue); Item != nullptr;
       Item = TokenMapHeadItem(&Instance->ResponseQueue)) {
    ReadResponse(static_cast<HttpTokenWrap *>(Item->Value));
  }
}

EFI_STATUS RunResponse(EFI_HTTP_PROTOCOL *This, EFI_HTTP_TOKEN *Token) {
  if (This == nullptr || Token == nullptr || Token->Message == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HttpInstance *Instance = OwnInstanceOfHttp(This);
  if (Instance == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Instance->State != HttpStateConnected) {
    return EFI_NOT_STARTED;
  }
  if (EFI_ERROR(TokenMapIterate(&Instance->ResponseQueue, RefuseDuplicateToken, Token))) {
    return EFI_ACCESS_DENIED;
  }
  // Ownership: the queue holds the wrap until the worker completes its
  // token and frees it.
  auto *Wrap = AllocateZeroRecord<HttpTokenWrap>();
  if (Wrap == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Wrap->CallerToken = Token;
  Wrap->Owner = Instance;
  EFI_STATUS Status = TokenMapInsert(&Instance->ResponseQueue, Token, Wrap);
  if (EFI_ERROR(Status)) {
    FreePoolBytes(Wrap);
    return Status;
  }
  if (Instance->ResponseQueue.ItemCount != 1) {
    return EFI_SUCCESS;
  }
  Status = ReadResponse(Wrap);
  ServeWaitingResponses(Instance);
  return Status;
}

}  // namespace

EFI_STATUS EFIAPI HttpResponse(EFI_HTTP_PROTOCOL *This, EFI_HTTP_TOKEN *Token) {
  DriverCall Call = EnterDriverCall(OwnInstanceOfHttp(This));
  EFI_STATUS Status = RunResponse(This, Token);
  LeaveDriverCall(Call);
  return Status;
}
