// The strict reading of a response: the framing of its body from the header
// fields (Content-Length, Transfer-Encoding, bodies to the close), the status
// line, and the end of the header block with the bytes it may not hold. The
// walks of a body to the close are the same under every cut.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message/response_framing.h"
#include "support/base.h"
#include "support/body_walk.h"
#include "support/firmware_fixture.h"

namespace {

using tessaro::host::FirmwareTest;
using tessaro::test::BodyFraming;
using tessaro::test::BodyWalk;
using tessaro::test::WalkBody;

using Fields = std::vector<std::pair<std::string, std::string>>;

// Checks the strict response reader in the order a connection uses it in reverse: first the body
// framing chosen from method, status and header fields, then the status line and the header block
// scan. CreateResponseParser is judged by the flags of the parser it returns, and WalkBody feeds
// whole bodies through the parser in pieces to see where they end. The tests are tables of
// independent rows, so a new rule usually means a new row. Scans and walks are repeated at
// different cuts, since received bytes may be split anywhere.
class StrictResponseFraming : public FirmwareTest {};

// Each value except kError matches one flag of the parser. The test compares all four flags on
// every accepted row, so a parser with two framings set at once fails.
enum class Framed { kError, kNoBody, kLength, kChunked, kToClose };

// The defaults describe a plain GET answered with 200 on a connection that can be used again. Rows
// are filled by position, so one that sets method or status must spell out length and
// connection_ends too.
struct FramingRow {
  const char *name;
  Fields fields;
  Framed framed;
  UINT64 length = 0;             // kLength
  bool connection_ends = false;  // the connection is not used again
  EFI_HTTP_METHOD method = HttpMethodGet;
  EFI_HTTP_STATUS_CODE status = HTTP_STATUS_200_OK;
};

TEST_F(StrictResponseFraming, DecidesTheFramingStrictly) {
  // The rows fix an order of precedence. HEAD and the statuses 100, 204 and 304 have no body
  // whatever the fields say; next Transfer-Encoding decides, chunked if that is the last coding
  // and to the close otherwise; then Content-Length, whose elements must agree as numbers, so 6
  // and 06 match; with neither, the body runs to the close. Chunked together with a Content-Length
  // is still chunked, but the connection is not used again.
  const FramingRow rows[] = {
      {"NoFramingRunsToTheClose", {}, Framed::kToClose, 0, true},
      {"OtherFieldsOnly", {{"X-A", "1"}}, Framed::kToClose, 0, true},
      {"Length", {{"Content-Length", "6"}}, Framed::kLength, 6},
      {"LengthZero", {{"content-length", "0"}}, Framed::kLength, 0},
      {"LeadingZeros", {{"Content-Length", "007"}}, Framed::kLength, 7},
      {"Whitespace", {{"Content-Length", " \t6\t "}}, Framed::kLength, 6},
      {"LargestLength", {{"Content-Length", "18446744073709551615"}}, Framed::kLength, ~UINT64(0)},
      {"SameValueInOneField", {{"Content-Length", "6, 6,6"}}, Framed::kLength, 6},
      {"SameValueInTwoFields", {{"Content-Length", "6"}, {"Content-Length", "06"}}, Framed::kLength, 6},
      {"LengthPastSixtyFourBits", {{"Content-Length", "18446744073709551616"}}, Framed::kError},
      {"TrailingGarbage", {{"Content-Length", "6badness"}}, Framed::kError},
      {"Negative", {{"Content-Length", "-6"}}, Framed::kError},
      {"Plus", {{"Content-Length", "+6"}}, Framed::kError},
      {"Words", {{"Content-Length", "crap"}}, Framed::kError},
      {"Empty", {{"Content-Length", ""}}, Framed::kError},
      {"OnlyWhitespace", {{"Content-Length", "  "}}, Framed::kError},
      {"SpaceInside", {{"Content-Length", "1 2"}}, Framed::kError},
      {"DifferentValuesInOneField", {{"Content-Length", "6, 7"}}, Framed::kError},
      {"DifferentValuesInTwoFields", {{"Content-Length", "6"}, {"Content-Length", "7"}}, Framed::kError},
      {"EmptyElement", {{"Content-Length", "6,,6"}}, Framed::kError},
      {"Chunked", {{"Transfer-Encoding", "chunked"}}, Framed::kChunked},
      {"ChunkedAnyCase", {{"Transfer-Encoding", "ChUnKeD"}}, Framed::kChunked},
      {"ChunkedLast", {{"Transfer-Encoding", "gzip, chunked"}}, Framed::kChunked},
      {"ChunkedInALaterField", {{"Transfer-Encoding", "gzip"}, {"Transfer-Encoding", "chunked"}}, Framed::kChunked},
      {"ChunkedWithEmptyElements", {{"Transfer-Encoding", " , chunked ,"}}, Framed::kChunked},
      {"ChunkedNotLast", {{"Transfer-Encoding", "chunked, gzip"}}, Framed::kToClose, 0, true},
      {"ChunkedInAnEarlierField", {{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "gzip"}},
       Framed::kToClose, 0, true},
      {"AnotherCodingOnly", {{"Transfer-Encoding", "gzip"}}, Framed::kToClose, 0, true},
      {"IdentityIsAnotherCoding", {{"Transfer-Encoding", "identity"}, {"Content-Length", "6"}}, Framed::kToClose, 0,
       true},
      {"AChunkedLookalike", {{"Transfer-Encoding", "chunkedx"}}, Framed::kToClose, 0, true},
      {"ChunkedAndLength", {{"Transfer-Encoding", "chunked"}, {"Content-Length", "6"}}, Framed::kChunked, 0, true},
      // A broken Content-Length does not count where a coding frames the body.
      {"ChunkedAndBrokenLength", {{"Content-Length", "crap"}, {"Transfer-Encoding", "chunked"}}, Framed::kChunked, 0,
       true},
      {"HeadIgnoresEverything", {{"Content-Length", "crap"}}, Framed::kNoBody, 0, false, HttpMethodHead},
      {"NoContent", {}, Framed::kNoBody, 0, false, HttpMethodGet, HTTP_STATUS_204_NO_CONTENT},
      {"NotModified", {{"Content-Length", "6"}}, Framed::kNoBody, 0, false, HttpMethodGet,
       HTTP_STATUS_304_NOT_MODIFIED},
      {"Continue", {}, Framed::kNoBody, 0, false, HttpMethodGet, HTTP_STATUS_100_CONTINUE},
      {"UnknownStatusIsFramedAsAnyOther", {{"Content-Length", "3"}}, Framed::kLength, 3, false, HttpMethodGet,
       HTTP_STATUS_UNSUPPORTED_STATUS},
  };
  for (const FramingRow &row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<EFI_HTTP_HEADER> headers;
    // Bound by reference on purpose: the headers keep pointers into these strings, and copies
    // would be gone before the parser is created. The casts are needed because the header record
    // has non-const pointers.
    for (const auto &[name, value] : row.fields) {
      headers.push_back({const_cast<CHAR8 *>(name.c_str()), const_cast<CHAR8 *>(value.c_str())});
    }
    MessageParser *parser = nullptr;
    // With no fields the array is null and the count zero, which is accepted; a null array with a
    // count of one is refused in RefusesBadArguments.
    EFI_STATUS status = CreateResponseParser(row.method, row.status, headers.size(),
                                             headers.empty() ? nullptr : headers.data(), nullptr, nullptr, &parser);
    if (row.framed == Framed::kError) {
      EXPECT_EQ(status, EFI_PROTOCOL_ERROR);
      // A refusal leaves the output null, so there is nothing to free before going on.
      EXPECT_EQ(parser, nullptr);
      continue;
    }
    ASSERT_EQ(status, EFI_SUCCESS);
    EXPECT_EQ(parser->NoBody != FALSE, row.framed == Framed::kNoBody);
    EXPECT_EQ(parser->Chunked != FALSE, row.framed == Framed::kChunked);
    EXPECT_EQ(parser->ToClose != FALSE, row.framed == Framed::kToClose);
    // The flag is separate from the number because every 64-bit value is a legal length:
    // 18446744073709551615 is accepted and equals ~UINT64(0), so no value is left to mean unknown.
    EXPECT_EQ(parser->BodyLengthKnown != FALSE, row.framed == Framed::kLength);
    EXPECT_EQ(parser->ConnectionEnds != FALSE, row.connection_ends);
    // A response without a body is complete before any byte arrives, so its parser starts in the
    // done state and must not wait for input.
    EXPECT_EQ(parser->ParseState, row.framed == Framed::kNoBody ? ParseStateDone : ParseStateIdle);
    if (row.framed == Framed::kLength) {
      EXPECT_EQ(parser->DeclaredLength, row.length);
    }
    // The caller owns the parser, which is released as pool memory.
    FreePoolBytes(parser);
  }
}

TEST_F(StrictResponseFraming, RefusesBadArguments) {
  MessageParser *parser = nullptr;
  EXPECT_EQ(CreateResponseParser(HttpMethodGet, HTTP_STATUS_200_OK, 1, nullptr, nullptr, nullptr, &parser),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(CreateResponseParser(HttpMethodGet, HTTP_STATUS_200_OK, 0, nullptr, nullptr, nullptr, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(EndBodyAtClose(nullptr), EFI_INVALID_PARAMETER);
}

// Every byte of a body to the close is body, "\r\n\r\n" and NUL included;
// the clean close ends it just past the last byte, however it was cut.
TEST_F(StrictResponseFraming, ABodyToTheCloseIsEveryByteUntilTheClose) {
  const BodyFraming closes{HttpMethodGet, HTTP_STATUS_200_OK, {}, true, true};
  // The length is given because the text holds a NUL, at which a plain literal would be cut. The
  // content imitates a header block and a last chunk, so a parser that looked for either would end
  // the body too early.
  const std::string body("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n\0\r\n0\r\n\r\n", 46);
  // The uncut walk is checked field by field and then serves as the reference for the cut ones.
  const BodyWalk whole = WalkBody(closes, body, {});
  EXPECT_EQ(whole.Status, EFI_SUCCESS);
  EXPECT_EQ(whole.Data, body);
  EXPECT_EQ(whole.End, body.size());
  EXPECT_EQ(whole.CompleteEvents, 1u);
  EXPECT_FALSE(whole.EventOutsidePiece);
  EXPECT_FALSE(whole.EventAfterComplete);
  for (size_t cut = 1; cut < body.size(); ++cut) {
    // Compares the complete record, so data, end, status and events must all be independent of the
    // cut. The cuts run from 1 to 45, leaving at least one byte on both sides.
    ASSERT_EQ(WalkBody(closes, body, {cut}), whole) << "cut at " << cut;
  }
  // An empty body to the close ends at the close too.
  const BodyWalk empty = WalkBody(closes, "", {});
  EXPECT_EQ(empty.Status, EFI_SUCCESS);
  EXPECT_EQ(empty.End, 0u);
  // No byte arrives here, so the completion event can come from nothing but the close.
  EXPECT_EQ(empty.CompleteEvents, 1u);
  // Without the close the body goes on.
  BodyFraming open = closes;
  open.Closes = false;
  const BodyWalk waiting = WalkBody(open, body, {5});
  EXPECT_EQ(waiting.Data, body);
  EXPECT_EQ(waiting.CompleteEvents, 0u);
  // The parser has taken every byte and still waits in the close state; running out of input is
  // not an end.
  EXPECT_EQ(waiting.FinalState, ParseStateCloseBody);
}

// A close before the framing's own end is a cut body, never a whole one;
// after the end it changes nothing.
TEST_F(StrictResponseFraming, ACloseEndsNoOtherFraming) {
  struct Row {
    const char *name;
    Fields fields;
    std::string body;
    EFI_STATUS status;
  };
  // In the first row 3 of 6 declared bytes arrive before the close, which gives EFI_END_OF_FILE.
  // In the whole rows the framing has already ended the body, so the close must return success.
  const Row rows[] = {
      {"LengthCut", {{"Content-Length", "6"}}, "abc", EFI_END_OF_FILE},
      {"LengthBeforeAnyByte", {{"Content-Length", "6"}}, "", EFI_END_OF_FILE},
      {"ChunkedCut", {{"Transfer-Encoding", "chunked"}}, "5\r\nabc", EFI_END_OF_FILE},
      {"LengthWhole", {{"Content-Length", "3"}}, "abc", EFI_SUCCESS},
      {"ChunkedWhole", {{"Transfer-Encoding", "chunked"}}, "3\r\nabc\r\n0\r\n\r\n", EFI_SUCCESS},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    BodyWalk walk = WalkBody({HttpMethodGet, HTTP_STATUS_200_OK, row.fields, true, true}, row.body, {});
    EXPECT_EQ(walk.Status, row.status);
    // One bound serves both kinds of row; a second event would mean that the close completed a
    // body that was already complete.
    EXPECT_LE(walk.CompleteEvents, 1u);
  }
}

TEST_F(StrictResponseFraming, ReadsTheStatusLineStrictly) {
  struct Row {
    std::string line;
    EFI_STATUS status;
    UINT64 number;
  };
  // The rule is the version, one space, exactly three digits, and then either a space or the end
  // of the line. The number's range is not judged, so 000 is accepted as 0, and the reason text
  // may be empty or absent.
  const Row rows[] = {
      {"HTTP/1.1 200 OK", EFI_SUCCESS, 200},
      {"HTTP/1.0 404 Not Found", EFI_SUCCESS, 404},
      {"HTTP/1.1 200 ", EFI_SUCCESS, 200},
      {"HTTP/1.1 200", EFI_SUCCESS, 200},
      {"HTTP/1.1 599 Whatever it likes", EFI_SUCCESS, 599},
      {"HTTP/1.1 000 Zero", EFI_SUCCESS, 0},
      {"HTTP/1.1 2 OK", EFI_PROTOCOL_ERROR, 0},
      {"HTTP/1.1 20 OK", EFI_PROTOCOL_ERROR, 0},
      {"HTTP/1.1 2000 OK", EFI_PROTOCOL_ERROR, 0},
      {"HTTP/1.1 2x0 OK", EFI_PROTOCOL_ERROR, 0},
      {"HTTP/1.1 abc OK", EFI_PROTOCOL_ERROR, 0},
      {"HTTP/1.1  200 OK", EFI_PROTOCOL_ERROR, 0},
      {"HTTP/1.1\t200 OK", EFI_PROTOCOL_ERROR, 0},
      {"HTTP/1.1 200\tOK", EFI_PROTOCOL_ERROR, 0},
      {"HTTP/1.1", EFI_PROTOCOL_ERROR, 0},
      {"HTTP/1.1 ", EFI_PROTOCOL_ERROR, 0},
      {"", EFI_PROTOCOL_ERROR, 0},
      {"HTTP/2.0 200 OK", EFI_PROTOCOL_ERROR, 0},
      {"HTTP/1.x 200 OK", EFI_PROTOCOL_ERROR, 0},
      {"http/1.1 200 OK", EFI_PROTOCOL_ERROR, 0},
      {"ICY 200 OK", EFI_PROTOCOL_ERROR, 0},
      {" HTTP/1.1 200 OK", EFI_PROTOCOL_ERROR, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE("\"" + row.line + "\"");
    // Exactly the line's bytes: a read past them is caught by ASan.
    std::vector<CHAR8> line(row.line.begin(), row.line.end());
    // No three-digit status can be 12345, so finding it afterwards proves that a refused line left
    // the output alone.
    UINT64 number = 12345;
    // An empty vector may return a null pointer, which is refused as a bad argument. The literal
    // keeps the empty row a test of an empty line, expected to be a protocol error.
    EXPECT_EQ(ParseStatusLine(line.empty() ? "" : line.data(), line.size(), &number), row.status);
    EXPECT_EQ(number, row.status == EFI_SUCCESS ? row.number : 12345u);
  }
  UINT64 number = 0;
  EXPECT_EQ(ParseStatusLine(nullptr, 0, &number), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseStatusLine("HTTP/1.1 200 OK", 15, nullptr), EFI_INVALID_PARAMETER);
}

// The end of a block is found, and a byte it may not hold refused, wherever
// the bytes are cut; what follows the end is never looked at.
TEST_F(StrictResponseFraming, ScansAHeaderBlockUnderEveryCut) {
  struct Row {
    const char *name;
    std::string bytes;
    EFI_STATUS status;
    size_t block;  // for EFI_SUCCESS; 0: not yet ended
  };
  // The tab and the byte 0xE9 are there because both are allowed in a block. The head is 28 bytes
  // long and its end mark starts at offset 24.
  const std::string head = "HTTP/1.1 200 OK\r\nX: a\tb\xe9\r\n\r\n";
  // Control bytes are refused before the end mark and ignored after it. Lone CR and LF bytes are
  // allowed, but only CR LF CR LF in sequence ends the block.
  const Row rows[] = {
      {"Block", head, EFI_SUCCESS, head.size()},
      {"BlockThenAnything", head + std::string("\0\x01\x7f\r\n\r\n", 7), EFI_SUCCESS, head.size()},
      {"NotEnded", "HTTP/1.1 200 OK\r\nX: 1\r\n\r", EFI_SUCCESS, 0},
      {"LineEndsAreNoBlankLine", "HTTP/1.1 200 OK\r\n\n\r\r\nX", EFI_SUCCESS, 0},
      {"Nul", std::string("HTTP/1.1 200 OK\r\nX: \0\r\n\r\n", 25), EFI_PROTOCOL_ERROR, 0},
      {"Escape", "HTTP/1.1 200 OK\r\nX: \x1b\r\n\r\n", EFI_PROTOCOL_ERROR, 0},
      {"Del", "HTTP/1.1 200 OK\r\nX: \x7f\r\n\r\n", EFI_PROTOCOL_ERROR, 0},
      {"ControlInsideTheMark", "HTTP/1.1 200 OK\r\n\r\x01\r\n", EFI_PROTOCOL_ERROR, 0},
      {"FormFeed", "HTTP/1.1 200 OK\r\nX: \f\r\n\r\n", EFI_PROTOCOL_ERROR, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    for (size_t cut = 0; cut <= row.bytes.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      std::vector<CHAR8> bytes(row.bytes.begin(), row.bytes.end());
      // Carried from the first scan to the second so the scan can go on where it stopped. With the
      // head cut at 26, the first two bytes of the mark arrive in one scan and the rest in the
      // next, and the end must still be found at 28.
      UINTN resume = 0;
      // The scan must overwrite this marker with 0 both when the block is unfinished and when it
      // is refused.
      UINTN block = 99;
      EFI_STATUS status = ScanHeaderBlock(bytes.data(), cut, &resume, &block);
      // Scans again only if the first part was neither refused nor complete. The second call
      // passes the buffer from its start with the larger size, not just the new bytes.
      if (!EFI_ERROR(status) && block == 0) status = ScanHeaderBlock(bytes.data(), bytes.size(), &resume, &block);
      ASSERT_EQ(status, row.status);
      ASSERT_EQ(block, row.status == EFI_SUCCESS ? row.block : 0u);
    }
  }
}

TEST_F(StrictResponseFraming, AHeaderBlockIsAtMost64KiB) {
  const std::string status = "HTTP/1.1 200 OK\r\n";
  // The 7 is "X: " plus the four bytes of the end mark, so the finished block is exactly size
  // bytes long.
  auto block_of = [&](size_t size) { return status + "X: " + std::string(size - status.size() - 7, 'p') + "\r\n\r\n"; };
  for (size_t size : {HeaderBlockLimit - 1, HeaderBlockLimit, HeaderBlockLimit + 1}) {
    SCOPED_TRACE(size);
    // The extra bytes show that the limit applies to the block and not to what is held: a block of
    // exactly HeaderBlockLimit is accepted with four more bytes behind it.
    std::string block = block_of(size) + "body";
    ASSERT_EQ(block.size(), size + 4);
    UINTN resume = 0;
    UINTN found = 0;
    EFI_STATUS result = ScanHeaderBlock(block.data(), block.size(), &resume, &found);
    if (size <= HeaderBlockLimit) {
      EXPECT_EQ(result, EFI_SUCCESS);
      EXPECT_EQ(found, size);
    } else {
      EXPECT_EQ(result, EFI_PROTOCOL_ERROR);
    }
  }
  // Without an end the limit is reached as soon as more is held.
  std::string endless(HeaderBlockLimit + 1, 'x');
  UINTN resume = 0;
  UINTN found = 0;
  // At exactly the limit the scan still asks for more. The next call keeps the same resume value
  // and adds one byte, and it is refused, so the limit counts from the start of the block and not
  // from where the scan resumed.
  EXPECT_EQ(ScanHeaderBlock(endless.data(), HeaderBlockLimit, &resume, &found), EFI_SUCCESS);
  EXPECT_EQ(ScanHeaderBlock(endless.data(), HeaderBlockLimit + 1, &resume, &found), EFI_PROTOCOL_ERROR);
}

}  // namespace
