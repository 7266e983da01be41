// ReadResponse: one run of the response worker for a Response token, from
// the header read to the completion of the token.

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
  EFI_HTTP_TOKEN *Token = Read->Wrap->CallerToken;
  TokenMapItem *Item = TokenMapFind(&Instance->ResponseQueue, Token);
  if (Item != nullptr) {
    TokenMapRemove(&Instance->ResponseQueue, Item);
  }
  FreeAndClear(Read->Wrap);
  CompleteCallerToken(Token, Instance->LastStatusNumber >= FirstErrorStatusNumber ? EFI_HTTP_ERROR : Status);
  return Status;
}

// A request matched to a header that could not be processed stays the
// oldest one, for the next header read. The header list and the cache of
// the call go, except a cache kept for a header that is still arriving.
EFI_STATUS FailResponse(ResponseRead *Read, EFI_STATUS Status) {
  HttpInstance *Instance = Read->Instance;
  if (Status == EFI_PROTOCOL_ERROR) {
    SpoilForFraming(Instance);
  }
  if (Read->Matched != nullptr) {
    TokenMapInsertHead(&Instance->RequestQueue, Read->Matched->CallerToken, Read->Matched);
    Read->Matched = nullptr;
  }
  FreeHeaderList(Read->Message);
  if (!Read->KeepCache) {
    DiscardCache(Instance);
  }
  return CompleteResponse(Read, Status);
}

}  // namespace

EFI_STATUS ReadResponse(HttpTokenWrap *Wrap) {
  ResponseRead Read = {Wrap, Wrap->Owner, Wrap->CallerToken->Message, 0, nullptr, FALSE};
  HttpInstance *Instance = Read.Instance;
  Instance->HeaderEndSlot = nullptr;
  Instance->HeaderBufferSlot = nullptr;
  Read.Message->Headers = nullptr;
  Read.Message->HeaderCount = 0;
  Read.TimeoutTicks = ResponseTimeoutTicks();

  EFI_STATUS Status = EFI_SUCCESS;
  if (Read.Message->Data.Response != nullptr) {
    Status = ReadResponseHeader(&Read);
  }
  if (!EFI_ERROR(Status)) {
    Status = ReadResponseBody(&Read);
  }
  if (EFI_ERROR(Status)) {
    return FailResponse(&Read, Status);
  }
  return CompleteResponse(&Read, Status);
}
