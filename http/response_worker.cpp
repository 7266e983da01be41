// ReadResponse: one run of the response worker for a Response token, from
// the header read to the completion of the token.

#include "http/connection_end.h"
#include "http/request_resend.h"
#include "http/response.h"
#include "http/token_completion.h"

namespace {

// Status numbers from here on make every token of the response an error.
constexpr UINTN FirstErrorStatusNumber = 300;

VOID FreeHeaderList(EFI_HTTP_MESSAGE *Message) {
  if (Message->Headers != nullptr) {
    for (UINTN Index = 0; Index < Message->HeaderCount; ++Index) {
      FreePoolBytes(Message->Headers[Index].FieldName);
      FreePoolBytes(Message->Headers[Index].FieldValue);
    }
    FreeAndClear(Message->Headers);
  }
  Message->HeaderCount = 0;
}

// The token leaves ResponseQueue and its wrap is freed before the caller
// hears of it, so a caller that acts on its event finds the queue as it
// now is. The result is the worker's status even when the token reports
// EFI_HTTP_ERROR.
EFI_STATUS CompleteResponse(ResponseRead *Read, EFI_STATUS Status) {
  HttpInstance *Instance = Read->Instance;
  // A connection spoiled while this token was read ends before the caller
  // hears of it; the tokens waiting behind this one complete with it.
  if (Instance->ConnectionSpoiled) {
    EndConnection(Instance);
  }
  EFI_HTTP_TOKEN *Token = Read->Wrap->CallerToken;
  TokenMapItem *Item = TokenMapFind(&Instance->ResponseQueue, Token);
  if (Item != nullptr) {
    TokenMapRemove(&Instance->ResponseQueue, Item);
  }
  FreeAndClear(Read->Wrap);
  CompleteCallerToken(Token, Instance->LastStatusNumber >= FirstErrorStatusNumber ? EFI_HTTP_ERROR : Status);
  return Status;
}

// A header that was read but could not be processed leaves its body in the
// stream, and so does a body read that failed other than by the time
// limit: nobody knows where the next response begins, and the connection is
// spoiled rather than let a later response be matched one request late. A
// matched request goes back to the head of RequestQueue, for the end of
// the connection to deal with like the other requests sent on it. A header
// read that ran out of time between records keeps what arrived of the
// header, in step, for a later call, but no new request goes out behind it,
// whether part of the header came or none (a record cut short spoils the
// connection in the record layer).
EFI_STATUS FailResponse(ResponseRead *Read, EFI_STATUS Status) {
  HttpInstance *Instance = Read->Instance;
  BOOLEAN OutOfStep = Status == EFI_PROTOCOL_ERROR || Read->Matched != nullptr ||
                      (Read->HeaderDone && Status != EFI_TIMEOUT);
  if (Read->Matched != nullptr) {
    TokenMapInsertHead(&Instance->RequestQueue, Read->Matched->CallerToken, Read->Matched);
    Read->Matched = nullptr;
  }
  FreeHeaderList(Read->Message);
  if (OutOfStep) {
    Instance->ConnectionSpoiled = TRUE;
  }
  // A header that ran out of time may still come, whole or in part: a later
  // Response may read it, but a request sent behind it would be answered by
  // it, so none goes out on this connection.
  if (Read->KeepCache || (!Read->HeaderDone && Status == EFI_TIMEOUT)) {
    Instance->HeaderCut = TRUE;
  }
  if (!Read->KeepCache) {
    DiscardCache(Instance);
  }
  return CompleteResponse(Read, Status);
}

// The server closed the connection before any byte of this response came:
// its FIN or RST, its close_notify, or a connection it said it would end.
BOOLEAN ClosedBeforeAnswer(const ResponseRead *Read, EFI_STATUS Status) {
  if (Read->Matched != nullptr || Read->KeepCache) {
    return FALSE;
  }
  return Status == EFI_CONNECTION_FIN || Status == EFI_CONNECTION_RESET || Status == EFI_ABORTED;
}

// The header of the next response. A connection retired by the previous
// response carries no further one: reading it would wait for the server's
// close or the time limit. A request that met a server which closed its
// reused connection goes once more on a new connection.
EFI_STATUS ReadHeaderPhase(ResponseRead *Read) {
  HttpInstance *Instance = Read->Instance;
  EFI_STATUS Status = Instance->ConnectionRetired ? EFI_ABORTED : ReadResponseHeader(Read);
  if (EFI_ERROR(Status) && ClosedBeforeAnswer(Read, Status) && HeadRequestResendable(Instance)) {
    Status = ResendHeadRequest(Instance, Read->TimeoutTicks);
    if (!EFI_ERROR(Status)) {
      Status = ReadResponseHeader(Read);
    }
  }
  if (!EFI_ERROR(Status)) {
    Instance->HeaderCut = FALSE;
  }
  return Status;
}

}  // namespace

EFI_STATUS ReadResponse(HttpTokenWrap *Wrap) {
  ResponseRead Read = {Wrap, Wrap->Owner, Wrap->CallerToken->Message, 0, nullptr, FALSE, FALSE};
  HttpInstance *Instance = Read.Instance;
  Instance->HeaderEndSlot = nullptr;
  Instance->HeaderBufferSlot = nullptr;
  Read.Message->Headers = nullptr;
  Read.Message->HeaderCount = 0;
  Read.TimeoutTicks = ResponseTimeoutTicks();

  EFI_STATUS Status = EFI_SUCCESS;
  if (Read.Message->Data.Response != nullptr) {
    Status = ReadHeaderPhase(&Read);
  }
  if (!EFI_ERROR(Status)) {
    Read.HeaderDone = TRUE;
    Status = ReadResponseBody(&Read);
  }
  if (EFI_ERROR(Status)) {
    return FailResponse(&Read, Status);
  }
  return CompleteResponse(&Read, Status);
}
