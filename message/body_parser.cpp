// Framing decision and the byte walk of a response body.

#include "message/body_parser.h"

#include "message/header_lookup.h"
#include "message/text_numbers.h"
#include "support/base.h"

namespace {

constexpr CHAR8 CarriageReturn = '\r';
constexpr CHAR8 LineFeed = '\n';

// Without a callback every event counts as accepted, so the parser still walks the body and finds
// its end. Otherwise the callback's own status comes back, and the callers stop on an error; a
// warning lets them continue.
EFI_STATUS Raise(const MessageParser *Parser, BodyEvent Event, const CHAR8 *Position, UINTN ByteCount) {
  if (Parser->BodyCallback == nullptr) {
    return EFI_SUCCESS;
  }
  return Parser->BodyCallback(Event, Position, ByteCount, Parser->CallbackContext);
}

UINT64 Smaller(UINT64 A, UINT64 B) { return A < B ? A : B; }

// The framing CreateMessageParser describes; it never fails.
EFI_STATUS DecideLenientFraming(MessageParser *Parser, EFI_HTTP_METHOD Method, EFI_HTTP_STATUS_CODE StatusCode,
                                UINTN HeaderCount, const EFI_HTTP_HEADER *Headers) {
  // Recorded separately from the lengths below because a reply to HEAD may carry Content-Length:
  // 500 although no body follows. The length is still stored, but NoBody takes precedence when
  // parsing.
  Parser->NoBody = ResponseHasNoBody(Method, StatusCode) ? TRUE : FALSE;

  // Any coding but identity is taken as chunked: chunked must be the last
  // coding of a response that is not delimited by closing the connection,
  // and that framing is not offered.
  const EFI_HTTP_HEADER *TransferEncoding = LookupHeader(HeaderCount, Headers, "Transfer-Encoding");
  // The whole value is compared, ignoring case, so "Identity" leaves Chunked unset while "gzip"
  // and "gzip, chunked" both set it. A header without a value is treated as absent.
  if (TransferEncoding != nullptr && TransferEncoding->FieldValue != nullptr &&
      CompareTextNoCase(TransferEncoding->FieldValue, "identity") != 0) {
    Parser->Chunked = TRUE;
  }

  const EFI_HTTP_HEADER *ContentLength = LookupHeader(HeaderCount, Headers, "Content-Length");
  // A value that does not parse as a decimal number is not reported as an error; BodyLengthKnown
  // merely stays FALSE from the zeroed allocation.
  if (ContentLength != nullptr && ContentLength->FieldValue != nullptr &&
      DecimalTextToUint64(ContentLength->FieldValue, nullptr, &Parser->DeclaredLength) == EFI_SUCCESS) {
    Parser->BodyLengthKnown = TRUE;
  }
  return EFI_SUCCESS;
}

}  // namespace

// The status code or method alone settles these cases, whatever the headers announce.
bool ResponseHasNoBody(EFI_HTTP_METHOD Method, EFI_HTTP_STATUS_CODE StatusCode) {
  return Method == HttpMethodHead || StatusCode == HTTP_STATUS_100_CONTINUE ||
         StatusCode == HTTP_STATUS_101_SWITCHING_PROTOCOLS || StatusCode == HTTP_STATUS_204_NO_CONTENT ||
         StatusCode == HTTP_STATUS_304_NOT_MODIFIED;
}

// Shared constructor: Decide supplies the framing policy and fills in the flags, after which the
// starting state is derived from them. The output pointer is written only on success, so on
// failure the caller has nothing to free.
EFI_STATUS CreateFramedParser(IN FramingDecision Decide, IN EFI_HTTP_METHOD Method,
                              IN EFI_HTTP_STATUS_CODE StatusCode, IN UINTN HeaderCount,
                              IN const EFI_HTTP_HEADER *Headers, IN BodyEventCallback Callback,
                              IN VOID *CallbackContext, OUT MessageParser **Parser) {
  // A null header array is accepted when the count is zero.
  if ((HeaderCount != 0 && Headers == nullptr) || Parser == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Owned by the caller once returned; freed here when the framing is wrong.
  MessageParser *Created = AllocateZeroRecord<MessageParser>();
  if (Created == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Must run before the state is chosen, because it sets NoBody. It receives a zeroed record, so
  // it needs to set only what differs from zero.
  EFI_STATUS Status = Decide(Created, Method, StatusCode, HeaderCount, Headers);
  if (EFI_ERROR(Status)) {
    FreePoolBytes(Created);
    return Status;
  }
  // The parser starts out finished and the callback is not stored, so no event is raised for such
  // a response, not even BodyEventComplete.
  if (Created->NoBody) {
    Created->ParseState = ParseStateDone;
  } else {
    Created->BodyCallback = Callback;
    Created->CallbackContext = CallbackContext;
    Created->ParseState = ParseStateIdle;
  }
  *Parser = Created;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CreateMessageParser(IN EFI_HTTP_METHOD Method, IN EFI_HTTP_STATUS_CODE StatusCode,
                                      IN UINTN HeaderCount, IN const EFI_HTTP_HEADER *Headers,
                                      IN BodyEventCallback Callback, IN VOID *CallbackContext,
                                      OUT MessageParser **Parser) {
  // The lenient policy always succeeds, so the failures left are invalid arguments and lack of
  // memory.
  return CreateFramedParser(DecideLenientFraming, Method, StatusCode, HeaderCount, Headers, Callback,
                            CallbackContext, Parser);
}

// Can be called repeatedly with pieces cut at any byte, since all progress is kept in the parser.
// Fed "3\r\nabc\r\n0\r\n\r\n" with chunked framing, it raises one data event for "abc" and then
// the completion event, whose position is just past the final line feed.
EFI_STATUS EFIAPI ParseBodyBytes(IN MessageParser *Parser, IN UINTN Length, IN const CHAR8 *Bytes) {
  // An empty piece is an error, so it cannot signal the end of input; EndBodyAtClose does that.
  if (Length == 0 || Bytes == nullptr || Parser == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Parser->NoBody) {
    Parser->ParseState = ParseStateDone;
    return EFI_SUCCESS;
  }
  // The framing is turned into a state once, on the first bytes. ToClose is tested first and so
  // wins over Chunked.
  if (Parser->ParseState == ParseStateIdle) {
    Parser->ConsumedLength = 0;
    if (Parser->ToClose) {
      Parser->ParseState = ParseStateCloseBody;
    } else {
      Parser->ParseState = Parser->Chunked ? ParseStateChunkHeader : ParseStateLengthBody;
    }
  }

  // Every event is raised before the counters move past its bytes, so a
  // callback that fails leaves the parser where the event found it.
  const CHAR8 *Cursor = Bytes;
  const CHAR8 *const Limit = Bytes + Length;
  EFI_STATUS Status = EFI_SUCCESS;
  while (Cursor < Limit) {
    const UINT64 Left = static_cast<UINT64>(Limit - Cursor);
    switch (Parser->ParseState) {
      case ParseStateLengthBody: {
        // Keeps bytes behind the body out of the data event: with 10 declared, 7 consumed and 8
        // left in the buffer, only 3 are delivered.
        UINT64 Count = Smaller(Left, Parser->DeclaredLength - Parser->ConsumedLength);
        Status = Raise(Parser, BodyEventData, Cursor, Count);
        if (EFI_ERROR(Status)) {
          return Status;
        }
        Parser->ConsumedLength += Count;
        Cursor += Count;
        if (Parser->ConsumedLength == Parser->DeclaredLength) {
          // The state is already final when the completion event is raised. An error from that
          // callback is returned once, and later calls succeed without raising the event again.
          Parser->ParseState = ParseStateDone;
          Status = Raise(Parser, BodyEventComplete, Cursor, 0);
          if (EFI_ERROR(Status)) {
            return Status;
          }
        }
        break;
      }

      case ParseStateCloseBody:
        // Every byte is body; only the close ends it (EndBodyAtClose).
        Status = Raise(Parser, BodyEventData, Cursor, UINTN(Left));
        if (EFI_ERROR(Status)) {
          return Status;
        }
        Parser->ConsumedLength += Left;
        Cursor = Limit;
        break;

      case ParseStateChunkHeader:
        // Consumes no byte: it clears the previous chunk's size, and the next pass reads the same
        // byte as a hex digit.
        Parser->ChunkSize = 0;
        Parser->ParseState = ParseStateChunkHex;
        break;

      case ParseStateChunkHex:
        if (IsHexDigit(*Cursor)) {
          // Tested before the multiplication, because a size that has wrapped around could no
          // longer be recognized as too large.
          if (Parser->ChunkSize > MaxChunkSizeBeforeDigit) {
            return EFI_INVALID_PARAMETER;
          }
          // Builds the size digit by digit, which also works across calls: "1A" gives 1, then 1 *
          // 16 + 10 = 26.
          Parser->ChunkSize = Parser->ChunkSize * 16 + HexDigitValue(*Cursor);
          ++Cursor;
        } else if (*Cursor == ';') {
          Parser->ParseState = ParseStateChunkExtension;
          ++Cursor;
        } else if (*Cursor == CarriageReturn) {
          Parser->ParseState = ParseStateChunkLineLf;
          ++Cursor;
        } else {
          // Whitespace before an extension is not chunked syntax we accept.
          Parser->ParseState = ParseStateFailed;
        }
        break;

      case ParseStateChunkLineLf:
        if (*Cursor != LineFeed) {
          Parser->ParseState = ParseStateFailed;
          break;
        }
        ++Cursor;
        // A zero size ends both the last-chunk line and every trailer line.
        if (Parser->ChunkSize == 0) {
          Parser->BodyLengthKnown = TRUE;
          // ChunkSize stays 0 from here on, which is what brings each finished trailer line back
          // to this branch instead of into a chunk body.
          Parser->ParseState = ParseStateTrailerStart;
        } else {
          Parser->ChunkConsumed = 0;
          Parser->ParseState = ParseStateChunkBody;
        }
        break;

      case ParseStateChunkExtension:
      case ParseStateTrailerLine:
        // Extensions and trailers are skipped unread up to the carriage return. They can share the
        // code because the line feed state tells them apart by ChunkSize.
        if (*Cursor == CarriageReturn) {
          Parser->ParseState = ParseStateChunkLineLf;
        }
        ++Cursor;
        break;

      case ParseStateChunkBody: {
        // Limits the event to the current chunk: for a chunk of 26 bytes with 20 consumed and 10
        // left, 6 are delivered. A chunk split over several calls yields several data events.
        UINT64 Count = Smaller(Left, Parser->ChunkSize - Parser->ChunkConsumed);
        Status = Raise(Parser, BodyEventData, Cursor, Count);
        if (EFI_ERROR(Status)) {
          return Status;
        }
        Parser->ChunkConsumed += Count;
        Parser->DeclaredLength += Count;
        Cursor += Count;
        if (Parser->ChunkConsumed == Parser->ChunkSize) {
          Parser->ParseState = ParseStateChunkDataCr;
        }
        break;
      }

      case ParseStateChunkDataCr:
        // Chunk data must be followed by its own line end; anything else means the announced size
        // and the data disagree. The byte is consumed in both cases.
        Parser->ParseState = (*Cursor == CarriageReturn) ? ParseStateChunkDataLf : ParseStateFailed;
        ++Cursor;
        break;

      case ParseStateChunkDataLf:
        if (*Cursor == LineFeed) {
          Parser->ParseState = ParseStateChunkHeader;
          ++Cursor;
        } else {
          Parser->ParseState = ParseStateFailed;
        }
        break;

      case ParseStateTrailerStart:
        // A carriage return at the start of a line means the empty line that ends the trailers.
        if (*Cursor == CarriageReturn) {
          Parser->ParseState = ParseStateFinalLf;
          ++Cursor;
        } else {
          // The first byte of a trailer line: left for the line's state.
          Parser->ParseState = ParseStateTrailerLine;
        }
        break;

      case ParseStateFinalLf:
        if (*Cursor != LineFeed) {
          Parser->ParseState = ParseStateFailed;
          break;
        }
        ++Cursor;
        // Completion waits for this line feed rather than the zero-size chunk, so the reported
        // position lies behind all trailers.
        Parser->ParseState = ParseStateDone;
        Status = Raise(Parser, BodyEventComplete, Cursor, 0);
        if (EFI_ERROR(Status)) {
          return Status;
        }
        break;

      // Failure is permanent: no state leads out of it, so every further call with bytes returns
      // EFI_ABORTED.
      case ParseStateFailed:
        return EFI_ABORTED;

      case ParseStateDone:
        // The bytes from the cursor on follow the body.
        return EFI_SUCCESS;

      case ParseStateIdle:
        // Left before the walk; listed so that every state has its case.
        return EFI_SUCCESS;
    }
  }
  // Catches a failure on the last byte of the buffer. ParseStateChunkDataCr steps past the bad
  // byte, so the loop can end before it reaches the failed case.
  return Parser->ParseState == ParseStateFailed ? EFI_ABORTED : EFI_SUCCESS;
}

// Tells the parser that the connection has closed, which ends a body only if its framing runs to
// the close.
EFI_STATUS EFIAPI EndBodyAtClose(IN MessageParser *Parser) {
  if (Parser == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Parser->NoBody || Parser->ParseState == ParseStateDone) {
    Parser->ParseState = ParseStateDone;
    return EFI_SUCCESS;
  }
  // The idle case covers a connection that closed before any body byte arrived: a valid empty body
  // when ToClose is set.
  BOOLEAN RunsToClose = Parser->ParseState == ParseStateCloseBody ||
                        (Parser->ParseState == ParseStateIdle && Parser->ToClose);
  if (!RunsToClose) {
    // A length-delimited or chunked body was cut short, or parsing had failed. The state is left
    // as it was and no completion is raised.
    return EFI_END_OF_FILE;
  }
  Parser->ParseState = ParseStateDone;
  // There is no buffer at this point, so the callback receives a null position with a count of 0
  // and must not dereference it.
  return Raise(Parser, BodyEventComplete, nullptr, 0);
}
