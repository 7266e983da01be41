// ReadResponseHeader: the status line and header fields of the next
// response, matched to the oldest outstanding request.

#include "driver/driver_entry.h"
#include "http/response.h"
#include "http/response_connection.h"
#include "message/header_lookup.h"
#include "message/response_framing.h"
#include "message/status_map.h"
#include "support/deferred_call.h"

namespace {

// The status line: the block up to its first "\r\n", which it always has
// (it ends with "\r\n\r\n").
UINTN StatusLineLength(const HeaderBlock &Block) {
  UINTN At = 0;
  while (At + 1 < Block.Size && !(Block.Start[At] == '\r' && Block.Start[At + 1] == '\n')) {
    ++At;
  }
  return At;
}

// An interim response (RFC 9110 section 15.2) is followed by the final one;
// 101 is not interim: it ends HTTP on the connection.
bool IsInterim(UINT64 Number) { return Number >= 100 && Number <= 199 && Number != 101; }

// What the cache holds behind an interim block starts the next response.
VOID PassOverInterimBlock(HttpInstance *Instance) {
  if (Instance->CacheReadOffset < Instance->CacheLength) {
    Instance->NextMessage = Instance->CacheData + Instance->CacheReadOffset;
  } else {
    DiscardCache(Instance);
  }
}

// Reads header blocks until one is not an interim response, and that one's
// status number. The interim blocks together with the final one stay
// within the header block limit, so a server that sends nothing but
// interim responses ends the read as one endless block would.
EFI_STATUS AcquireFinalBlock(ResponseRead *Read, HeaderBlock *Block, UINT64 *Number) {
  UINTN Taken = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (;;) {
    Status = AcquireHeaderBlock(Read, Block);
    if (EFI_ERROR(Status)) {
      break;
    }
    Taken += Block->Size;
    Status = Taken > HeaderBlockLimit ? EFI_PROTOCOL_ERROR
                                      : ParseStatusLine(Block->Start, StatusLineLength(*Block), Number);
    if (EFI_ERROR(Status) || !IsInterim(*Number)) {
      break;
    }
    PassOverInterimBlock(Read->Instance);
  }
  return Status;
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

BOOLEAN RequestAsksUpgrade(const EFI_HTTP_MESSAGE *Message) {
  return Message != nullptr && LookupHeader(Message->HeaderCount, Message->Headers, "Upgrade") != nullptr;
}

EFI_STATUS ReadResponseHeader(ResponseRead *Read) {
  HttpInstance *Instance = Read->Instance;
  HeaderBlock Block = {nullptr, 0};
  UINT64 Number = 0;
  EFI_STATUS Status = AcquireFinalBlock(Read, &Block, &Number);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Fields start behind the status line; an empty line there means none.
  // Their size takes in the final empty line.
  CHAR8 *Fields = Block.Start + StatusLineLength(Block) + 2;
  UINTN FieldSize = Fields[0] == '\r' && Fields[1] == '\n' ? 0 : Block.Size - UINTN(Fields - Block.Start);
  EFI_HTTP_STATUS_CODE StatusCode = MapStatusCode(Number);
  Read->Message->Data.Response->StatusCode = StatusCode;
  Instance->LastStatusNumber = UINTN(Number);

  Status = MatchRequest(Read);
  if (!EFI_ERROR(Status) && StatusCode == HTTP_STATUS_101_SWITCHING_PROTOCOLS) {
    // What follows on the connection is not HTTP: the caller that asked for
    // the switch has its answer, and no later request goes out on it;
    // unasked, the switch is a protocol error.
    if (Read->Matched == nullptr || !Read->Matched->AskedUpgrade) {
      Status = EFI_PROTOCOL_ERROR;
    } else {
      RetireAfterResponse(Instance);
    }
  }
  if (!EFI_ERROR(Status)) {
    Status = ParseHeaderFields(Read->Message, Fields, FieldSize);
  }
  if (!EFI_ERROR(Status)) {
    RetireIfServerCloses(Instance, Block.Start, Block.Size, Read->Message);
    // Without a matched request the latest method is the best knowledge.
    EFI_HTTP_METHOD Method = Read->Matched != nullptr ? Read->Matched->Method : Instance->Method;
    Status = StartResponseBody(Read, Method, StatusCode);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The request is answered; nothing refers to its wrap any more.
  FreeAndClear(Read->Matched);
  return EFI_SUCCESS;
}
