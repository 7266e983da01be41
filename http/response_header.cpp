// ReadResponseHeader: the status line and header fields of the next
// response, matched to the oldest outstanding request.

#include "driver/driver_entry.h"
#include "http/response.h"
#include "message/status_map.h"
#include "message/text_numbers.h"
#include "support/deferred_call.h"

namespace {

// The status number starts past "HTTP/1.1" and one space; the version text
// itself is not checked.
constexpr UINTN StatusTextOffset = 9;

// The first "\r\n" of the block, which always has one: it ends with
// "\r\n\r\n".
CHAR8 *FindLineEnd(const HeaderBlock &Block) {
  for (UINTN At = 0; At + 1 < Block.Size; ++At) {
    if (Block.Start[At] == '\r' && Block.Start[At + 1] == '\n') {
      return Block.Start + At;
    }
  }
  return nullptr;
}

// The number of the status line, read as decimal text. The line is made a
// NUL-terminated text for the reader while it reads, so nothing past the
// line can count: the block need not be followed by a NUL where it lies.
UINT64 ReadStatusNumber(const HeaderBlock &Block, CHAR8 *LineEnd) {
  if (UINTN(LineEnd - Block.Start) <= StatusTextOffset) {
    return 0;
  }
  CHAR8 Saved = *LineEnd;
  *LineEnd = '\0';
  UINT64 Number = 0;
  // A text without digits reads as 0; one beyond 64 bits as all ones.
  DecimalTextToUint64(Block.Start + StatusTextOffset, nullptr, &Number);
  *LineEnd = Saved;
  return Number;
}

// Takes the oldest request off RequestQueue into Read->Matched. The server
// has answered it, so TCP has sent its bytes; its transmit completion may
// still wait among the deferred calls, and runs first. A request still not
// sent is no match: EFI_NOT_READY, and the failure path puts it back.
EFI_STATUS MatchRequest(ResponseRead *Read) {
  TokenMap *Queue = &Read->Instance->RequestQueue;
  TokenMapItem *Head = TokenMapHeadItem(Queue);
  if (Head != nullptr && Head->Value != nullptr && !static_cast<HttpTokenWrap *>(Head->Value)->SendCompleted) {
    DeferredCallDispatch();
    Head = TokenMapHeadItem(Queue);
  }
  if (Head == nullptr) {
    return EFI_SUCCESS;
  }
  auto *Request = static_cast<HttpTokenWrap *>(Head->Value);
  TokenMapRemove(Queue, Head);
  if (Request == nullptr) {
    return EFI_NOT_READY;
  }
  Read->Matched = Request;
  return Request->SendCompleted ? EFI_SUCCESS : EFI_NOT_READY;
}

// The header list becomes the caller's pool memory.
EFI_STATUS ParseHeaderFields(EFI_HTTP_MESSAGE *Message, CHAR8 *Fields, UINTN FieldSize) {
  if (FieldSize == 0) {
    return EFI_SUCCESS;
  }
  if (gHttpUtilities == nullptr) {
    return EFI_NOT_READY;
  }
  return gHttpUtilities->Parse(gHttpUtilities, Fields, FieldSize, &Message->Headers, &Message->HeaderCount);
}

}  // namespace

EFI_STATUS ReadResponseHeader(ResponseRead *Read) {
  HttpInstance *Instance = Read->Instance;
  HeaderBlock Block = {nullptr, 0};
  EFI_STATUS Status = AcquireHeaderBlock(Read, &Block);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR8 *LineEnd = FindLineEnd(Block);
  if (LineEnd == nullptr) {
    return EFI_NOT_READY;
  }
  UINT64 Number = ReadStatusNumber(Block, LineEnd);
  // Fields start behind the status line; an empty line there means none.
  // Their size takes in the final empty line.
  CHAR8 *Fields = LineEnd + 2;
  UINTN FieldSize = Fields[0] == '\r' && Fields[1] == '\n' ? 0 : Block.Size - UINTN(Fields - Block.Start);
  EFI_HTTP_STATUS_CODE StatusCode = MapStatusCode(Number);
  Read->Message->Data.Response->StatusCode = StatusCode;
  Instance->LastStatusNumber = UINTN(Number);

  Status = MatchRequest(Read);
  if (!EFI_ERROR(Status)) {
    Status = ParseHeaderFields(Read->Message, Fields, FieldSize);
  }
  if (!EFI_ERROR(Status)) {
    // Without a matched request the latest method is the best knowledge.
    EFI_HTTP_METHOD Method = Read->Matched != nullptr ? Read->Matched->Method : Instance->Method;
    Status = StartResponseBody(Read, Method, StatusCode, FieldSize != 0);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The request is answered; nothing refers to its wrap any more.
  FreeAndClear(Read->Matched);
  return EFI_SUCCESS;
}
