#pragma once
// The message body parser: decides from method, status and headers how a
// response body is framed (absent, Content-Length or chunked) and walks the
// pieces of the body as they arrive, reporting the body bytes in them
// through a callback. Resumable at every byte; never copies.

#include "efi/efi_http.h"

enum BodyParseState : UINT32 {
  ParseStateIdle = 0,            // created, no byte seen yet
  ParseStateLengthBody = 1,      // inside a Content-Length framed body
  ParseStateChunkHeader = 2,     // at the start of a chunk-size line
  ParseStateChunkHex = 3,        // reading chunk-size digits
  ParseStateChunkLineLf = 4,     // CR of a chunk-size or trailer line seen; LF must follow
  ParseStateChunkExtension = 5,  // skipping a chunk extension up to the CR
  ParseStateChunkBody = 6,       // inside chunk data
  ParseStateChunkDataCr = 7,     // chunk data complete; CR must follow
  ParseStateChunkDataLf = 8,     // LF must follow
  ParseStateTrailerLine = 9,     // skipping a trailer field line up to its CR
  ParseStateTrailerStart = 10,   // after the last chunk: a trailer line or the final empty line
  ParseStateFinalLf = 11,        // CR of the final empty line seen; LF must follow
  ParseStateDone = 12,           // body complete (final)
  ParseStateFailed = 13,         // framing error (final)
  ParseStateCloseBody = 14,      // inside a body that runs until the server closes the connection
};

enum BodyEvent : UINT32 {
  // Position: first body byte of this report, inside the piece; ByteCount
  // body bytes there (0 only for an empty Content-Length body).
  BodyEventData = 0,
  // Position: the first byte after the body, inside the piece or just past
  // its end; ByteCount 0. The parser is already in ParseStateDone.
  BodyEventComplete = 1,
};

// Receives body events. An error status stops ParseBodyBytes at once and is
// returned by it unchanged; the counters then stand as before the event.
typedef EFI_STATUS(EFIAPI *BodyEventCallback)(IN BodyEvent Event, IN const CHAR8 *Position, IN UINTN ByteCount,
                                              IN VOID *CallbackContext);

// A chunk-size digit is taken only while the size is at most this, so that
// size * 16 + digit cannot wrap: fifteen "F"s pass, a sixteenth does not.
inline constexpr UINT64 MaxChunkSizeBeforeDigit = 0x0FFFFFFFFFFFFFFEULL;

struct MessageParser {
  BOOLEAN NoBody;           // HEAD request, or status 100, 101, 204, 304
  BOOLEAN Chunked;          // chunked transfer coding governs the framing
  BOOLEAN BodyLengthKnown;  // a Content-Length was read, or the last chunk seen
  UINT64 DeclaredLength;    // Content-Length; in chunked coding the data bytes are added to it
  BodyEventCallback BodyCallback;  // null when NoBody
  VOID *CallbackContext;           // passed to every event; not set when NoBody
  UINT64 ConsumedLength;           // body bytes consumed, Content-Length framing
  BodyParseState ParseState;
  UINT64 ChunkSize;      // size of the current chunk
  UINT64 ChunkConsumed;  // data bytes of the current chunk consumed
  // Set only by CreateResponseParser (response_framing.h).
  BOOLEAN ToClose;          // the body is every byte until the server closes (RFC 9112, 6.3 rule 8)
  BOOLEAN ConnectionEnds;   // the framing leaves the connection unfit for another request
};

// Whether a response to Method with StatusCode carries no body: HEAD, and
// the statuses 100, 101, 204 and 304.
bool ResponseHasNoBody(EFI_HTTP_METHOD Method, EFI_HTTP_STATUS_CODE StatusCode);

// Decides the framing of one response on a zero-filled record. An error
// status means the framing is unusable and no parser is made.
typedef EFI_STATUS (*FramingDecision)(IN OUT MessageParser *Parser, IN EFI_HTTP_METHOD Method,
                                      IN EFI_HTTP_STATUS_CODE StatusCode, IN UINTN HeaderCount,
                                      IN const EFI_HTTP_HEADER *Headers);

// Creates a parser framed by Decide, ready for its first byte (or born done
// when Decide sets NoBody); how CreateMessageParser and CreateResponseParser
// both make theirs. Arguments, results and ownership as for those, with
// Decide's error returned as it is.
EFI_STATUS CreateFramedParser(IN FramingDecision Decide, IN EFI_HTTP_METHOD Method,
                              IN EFI_HTTP_STATUS_CODE StatusCode, IN UINTN HeaderCount,
                              IN const EFI_HTTP_HEADER *Headers, IN BodyEventCallback Callback,
                              IN VOID *CallbackContext, OUT MessageParser **Parser);

// Creates the parser of one response in *Parser: a zero-filled pool record
// the caller owns and frees with FreePoolBytes once ParseState is
// ParseStateDone (or the response is abandoned). StatusCode is the mapped
// status (MapStatusCode). Framing: no body for HttpMethodHead and for
// 100, 101, 204, 304 (the parser is born done); chunked when a
// "Transfer-Encoding" header is present with a value other than "identity"
// (any case), whatever Content-Length says; otherwise Content-Length,
// where a missing header means an empty body. A Content-Length too large
// for 64 bits leaves DeclaredLength all ones and BodyLengthKnown clear.
// Callback should be non-null; a null one walks the body without events.
// Returns EFI_SUCCESS; EFI_INVALID_PARAMETER (a non-zero HeaderCount with
// null Headers, a null Parser); EFI_OUT_OF_RESOURCES.
EFI_STATUS EFIAPI CreateMessageParser(IN EFI_HTTP_METHOD Method, IN EFI_HTTP_STATUS_CODE StatusCode,
                                      IN UINTN HeaderCount, IN const EFI_HTTP_HEADER *Headers,
                                      IN BodyEventCallback Callback, IN VOID *CallbackContext,
                                      OUT MessageParser **Parser);

// Walks the Length bytes at Bytes, the next piece of the response in
// arrival order, raising BodyEventData for the body bytes in it and
// BodyEventComplete where the body ends; bytes after that are left alone
// (they belong to the next response). Pieces may be cut at any byte.
// Returns EFI_SUCCESS; EFI_INVALID_PARAMETER (zero Length, null Bytes or
// Parser, or a chunk-size digit arriving when the size already exceeds
// MaxChunkSizeBeforeDigit, which leaves the parser in ParseStateChunkHex); EFI_ABORTED (framing error,
// and on every call after one); or the first error the callback returned.
EFI_STATUS EFIAPI ParseBodyBytes(IN MessageParser *Parser, IN UINTN Length, IN const CHAR8 *Bytes);

// The server has closed the connection cleanly (TLS close_notify): a body
// that runs to the close is complete now (ParseStateDone, BodyEventComplete
// with a null Position), a body already done stays so. Any other body was
// cut short: EFI_END_OF_FILE, and the parser stays as it was. Returns
// EFI_INVALID_PARAMETER for a null Parser, or the callback's error.
EFI_STATUS EFIAPI EndBodyAtClose(IN MessageParser *Parser);
