// The body parser: framing decisions, Content-Length and chunked walks,
// failures, and the property that cutting a body into pieces never changes
// what the parser reports.

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "host/firmware.h"
#include "message/body_parser.h"
#include "support/base.h"
#include "support/body_walk.h"
#include "support/firmware_fixture.h"

namespace {

using tessaro::host::FirmwareTest;

using tessaro::test::BodyFraming;
using tessaro::test::BodyWalk;
using tessaro::test::WalkBody;

const BodyFraming Chunked{HttpMethodGet, HTTP_STATUS_200_OK, {{"Transfer-Encoding", "chunked"}}};

BodyFraming ContentLength(const std::string &Value) {
  return {HttpMethodGet, HTTP_STATUS_200_OK, {{"Content-Length", Value}}};
}

// One recorded event, with its position as an offset into the piece.
struct Event {
  BodyEvent Kind;
  size_t Offset;
  UINTN Count;
  bool operator==(const Event &) const = default;
};

struct EventLog {
  const CHAR8 *Piece = nullptr;
  std::vector<Event> Events;
  EFI_STATUS FailDataWith = EFI_SUCCESS;
  EFI_STATUS FailCompleteWith = EFI_SUCCESS;
};

EFI_STATUS EFIAPI LogEvent(BodyEvent Kind, const CHAR8 *Position, UINTN Count, VOID *Context) {
  auto *Log = static_cast<EventLog *>(Context);
  Log->Events.push_back({Kind, static_cast<size_t>(Position - Log->Piece), Count});
  return Kind == BodyEventData ? Log->FailDataWith : Log->FailCompleteWith;
}

class MessageBodyParser : public FirmwareTest {
protected:
  void TearDown() override {
    FreePoolBytes(Parser);
    FirmwareTest::TearDown();
  }

  void Create(EFI_HTTP_METHOD Method, EFI_HTTP_STATUS_CODE Status, std::vector<EFI_HTTP_HEADER> Headers) {
    HeaderStore = std::move(Headers);
    ASSERT_EQ(CreateMessageParser(Method, Status, HeaderStore.size(), HeaderStore.data(), LogEvent, &Log, &Parser),
              EFI_SUCCESS);
  }
  void CreateWithContentLength(const char *Value) {
    Create(HttpMethodGet, HTTP_STATUS_200_OK, {{Text("Content-Length"), Text(Value)}});
  }

  EFI_STATUS Feed(const std::string &Piece) {
    Log.Piece = Piece.data();
    Log.Events.clear();
    return ParseBodyBytes(Parser, Piece.size(), Piece.data());
  }

  CHAR8 *Text(const char *Literal) { return Strings.emplace_back(Literal).data(); }

  std::deque<std::string> Strings;  // stable addresses for the header texts
  std::vector<EFI_HTTP_HEADER> HeaderStore;
  EventLog Log;
  MessageParser *Parser = nullptr;
};

TEST_F(MessageBodyParser, DecidesFraming) {
  const struct {
    const char *Name;
    EFI_HTTP_METHOD Method;
    EFI_HTTP_STATUS_CODE Status;
    std::vector<std::pair<const char *, const char *>> Headers;
    bool NoBody, IsChunked, LengthKnown;
    UINT64 Declared;
  } Cases[] = {
      {"no framing headers: empty body", HttpMethodGet, HTTP_STATUS_200_OK, {}, false, false, false, 0},
      {"content length", HttpMethodGet, HTTP_STATUS_200_OK, {{"Content-Length", "10"}}, false, false, true, 10},
      {"header names in any case", HttpMethodGet, HTTP_STATUS_200_OK, {{"cOnTeNt-LeNgTh", "7"}}, false, false, true,
       7},
      {"first of two lengths", HttpMethodGet, HTTP_STATUS_200_OK,
       {{"Content-Length", "3"}, {"Content-Length", "9"}}, false, false, true, 3},
      {"blanks and zeros skipped, stops at non-digit", HttpMethodGet, HTTP_STATUS_200_OK,
       {{"Content-Length", " \t0012abc"}}, false, false, true, 12},
      {"no digits reads zero", HttpMethodGet, HTTP_STATUS_200_OK, {{"Content-Length", "abc"}}, false, false, true, 0},
      {"overflowing length", HttpMethodGet, HTTP_STATUS_200_OK, {{"Content-Length", "99999999999999999999"}}, false,
       false, false, ~0ULL},
      {"chunked", HttpMethodPost, HTTP_STATUS_200_OK, {{"Transfer-Encoding", "chunked"}}, false, true, false, 0},
      {"identity in any case", HttpMethodGet, HTTP_STATUS_200_OK,
       {{"Transfer-Encoding", "IDENTITY"}, {"Content-Length", "4"}}, false, false, true, 4},
      {"any other coding is chunked", HttpMethodGet, HTTP_STATUS_200_OK, {{"transfer-encoding", "gzip"}}, false, true,
       false, 0},
      {"chunked governs over a length", HttpMethodGet, HTTP_STATUS_200_OK,
       {{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}}, false, true, true, 5},
      {"HEAD", HttpMethodHead, HTTP_STATUS_200_OK, {{"Content-Length", "10"}}, true, false, true, 10},
      {"100", HttpMethodGet, HTTP_STATUS_100_CONTINUE, {}, true, false, false, 0},
      {"101", HttpMethodGet, HTTP_STATUS_101_SWITCHING_PROTOCOLS, {}, true, false, false, 0},
      {"204", HttpMethodGet, HTTP_STATUS_204_NO_CONTENT, {{"Transfer-Encoding", "chunked"}}, true, true, false, 0},
      {"304", HttpMethodGet, HTTP_STATUS_304_NOT_MODIFIED, {{"Content-Length", "3"}}, true, false, true, 3},
      {"other 1xx have a body", HttpMethodGet, HTTP_STATUS_UNSUPPORTED_STATUS, {{"Content-Length", "1"}}, false,
       false, true, 1},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<EFI_HTTP_HEADER> Headers;
    for (const auto &[Name, Value] : C.Headers) {
      Headers.push_back({Text(Name), Text(Value)});
    }
    FreeAndClear(Parser);
    Create(C.Method, C.Status, Headers);
    EXPECT_EQ(Parser->NoBody != 0, C.NoBody);
    EXPECT_EQ(Parser->Chunked != 0, C.IsChunked);
    EXPECT_EQ(Parser->BodyLengthKnown != 0, C.LengthKnown);
    EXPECT_EQ(Parser->DeclaredLength, C.Declared);
    EXPECT_EQ(Parser->ParseState, C.NoBody ? ParseStateDone : ParseStateIdle);
    if (C.NoBody) {
      EXPECT_EQ(Parser->BodyCallback, nullptr);
      EXPECT_EQ(Parser->CallbackContext, nullptr);
    } else {
      EXPECT_EQ(Parser->BodyCallback, LogEvent);
      EXPECT_EQ(Parser->CallbackContext, &Log);
    }
  }
}

TEST_F(MessageBodyParser, NoBodyIsDoneAtFirstCallWithoutEvents) {
  for (EFI_HTTP_STATUS_CODE Status : {HTTP_STATUS_204_NO_CONTENT, HTTP_STATUS_304_NOT_MODIFIED}) {
    FreeAndClear(Parser);
    Create(HttpMethodGet, Status, {});
    EXPECT_EQ(Feed("HTTP/1.1 200 OK\r\n"), EFI_SUCCESS);
    EXPECT_TRUE(Log.Events.empty());
    EXPECT_EQ(Parser->ParseState, ParseStateDone);
  }
  FreeAndClear(Parser);
  Create(HttpMethodHead, HTTP_STATUS_200_OK, {{Text("Content-Length"), Text("5")}});
  EXPECT_EQ(Feed("hello"), EFI_SUCCESS);
  EXPECT_TRUE(Log.Events.empty());
}

TEST_F(MessageBodyParser, ContentLengthWalks) {
  // Content-Length 0: both events at the first byte, every byte left over.
  CreateWithContentLength("0");
  EXPECT_EQ(Feed("abc"), EFI_SUCCESS);
  EXPECT_EQ(Log.Events, (std::vector<Event>{{BodyEventData, 0, 0}, {BodyEventComplete, 0, 0}}));
  EXPECT_EQ(Parser->ParseState, ParseStateDone);

  // 10 bytes as 4 then 6: complete just past the end of the second piece.
  FreeAndClear(Parser);
  CreateWithContentLength("10");
  EXPECT_EQ(Feed("0123"), EFI_SUCCESS);
  EXPECT_EQ(Log.Events, (std::vector<Event>{{BodyEventData, 0, 4}}));
  EXPECT_EQ(Parser->ParseState, ParseStateLengthBody);
  EXPECT_EQ(Feed("456789"), EFI_SUCCESS);
  EXPECT_EQ(Log.Events, (std::vector<Event>{{BodyEventData, 0, 6}, {BodyEventComplete, 6, 0}}));
  EXPECT_EQ(Parser->ConsumedLength, 10u);

  // 3 bytes in a piece of 5: two bytes belong to what follows.
  FreeAndClear(Parser);
  CreateWithContentLength("3");
  EXPECT_EQ(Feed("abcHT"), EFI_SUCCESS);
  EXPECT_EQ(Log.Events, (std::vector<Event>{{BodyEventData, 0, 3}, {BodyEventComplete, 3, 0}}));
}

TEST_F(MessageBodyParser, OneChunkBody) {
  Create(HttpMethodGet, HTTP_STATUS_200_OK, {{Text("Transfer-Encoding"), Text("chunked")}});
  const std::string Body = "5\r\nhello\r\n0\r\n\r\n";
  EXPECT_EQ(Feed(Body + "next"), EFI_SUCCESS);
  EXPECT_EQ(Log.Events, (std::vector<Event>{{BodyEventData, 3, 5}, {BodyEventComplete, Body.size(), 0}}));
  EXPECT_EQ(Parser->ParseState, ParseStateDone);
  EXPECT_EQ(Parser->DeclaredLength, 5u);
  EXPECT_TRUE(Parser->BodyLengthKnown);
}

struct ChunkedCase {
  const char *Name;
  std::string Body;
  EFI_STATUS Status;
  std::string Data;
  std::optional<size_t> End;  // none when the body did not complete
  BodyParseState State;
};

std::vector<ChunkedCase> ChunkedCases() {
  const std::string Done = "0\r\n\r\n";
  return {
      {"two chunks", "3\r\nabc\r\n2\r\nde\r\n" + Done, EFI_SUCCESS, "abcde", 20, ParseStateDone},
      {"hex either case", "A\r\n0123456789\r\na\r\n0123456789\r\n" + Done, EFI_SUCCESS,
       "01234567890123456789", 35, ParseStateDone},
      {"leading zeros", "005\r\nhello\r\n" + Done, EFI_SUCCESS, "hello", 17, ParseStateDone},
      {"extension skipped", "5;name=\"v;x\"\r\nhello\r\n" + Done, EFI_SUCCESS, "hello", 26, ParseStateDone},
      {"extension on the last chunk", "0;x=1\r\n\r\n", EFI_SUCCESS, "", 9, ParseStateDone},
      {"trailer skipped", "5\r\nhello\r\n0\r\nX-T: 1\r\n\r\n", EFI_SUCCESS, "hello", 23, ParseStateDone},
      {"two trailers", "1\r\na\r\n0\r\nA: 1\r\nB: 2\r\n\r\n", EFI_SUCCESS, "a", 23, ParseStateDone},
      {"empty size line is size zero", "\r\n\r\n", EFI_SUCCESS, "", 4, ParseStateDone},
      {"CR LF inside data is data", "4\r\n\r\n\r\n\r\n" + Done, EFI_SUCCESS, "\r\n\r\n", 14, ParseStateDone},
      {"unfinished data", "5\r\nhel", EFI_SUCCESS, "hel", std::nullopt, ParseStateChunkBody},
      {"unfinished size line", "5", EFI_SUCCESS, "", std::nullopt, ParseStateChunkHex},
      {"unfinished trailers", "0\r\nX: 1\r\n", EFI_SUCCESS, "", std::nullopt, ParseStateTrailerStart},
      {"space after size", "5 \r\nhello\r\n" + Done, EFI_ABORTED, "", std::nullopt, ParseStateFailed},
      {"space before size", " 5\r\nhello\r\n" + Done, EFI_ABORTED, "", std::nullopt, ParseStateFailed},
      {"sign before size", "-1\r\n", EFI_ABORTED, "", std::nullopt, ParseStateFailed},
      {"not hex", "g\r\n", EFI_ABORTED, "", std::nullopt, ParseStateFailed},
      {"bare CR after size", "5\rhello", EFI_ABORTED, "", std::nullopt, ParseStateFailed},
      {"bare LF after size", "5\nhello", EFI_ABORTED, "", std::nullopt, ParseStateFailed},
      {"data longer than its size", "5\r\nhello!\r\n" + Done, EFI_ABORTED, "hello", std::nullopt, ParseStateFailed},
      {"data CR without LF", "5\r\nhello\rX", EFI_ABORTED, "hello", std::nullopt, ParseStateFailed},
      {"data LF without CR", "5\r\nhello\n0\r\n\r\n", EFI_ABORTED, "hello", std::nullopt, ParseStateFailed},
      {"trailer CR without LF", "0\r\nX: 1\rY", EFI_ABORTED, "", std::nullopt, ParseStateFailed},
      {"final CR without LF", "0\r\n\rX", EFI_ABORTED, "", std::nullopt, ParseStateFailed},
      {"fifteen F digits are taken", "FFFFFFFFFFFFFFF", EFI_SUCCESS, "", std::nullopt, ParseStateChunkHex},
      {"a sixteenth is refused", "FFFFFFFFFFFFFFFF\r\n", EFI_INVALID_PARAMETER, "", std::nullopt, ParseStateChunkHex},
      {"sixteen digits of a smaller size", "0FFFFFFFFFFFFFFF\r\n", EFI_SUCCESS, "", std::nullopt,
       ParseStateChunkBody},
  };
}

TEST_F(MessageBodyParser, ChunkedWalks) {
  for (const ChunkedCase &C : ChunkedCases()) {
    SCOPED_TRACE(C.Name);
    BodyWalk Walk = WalkBody(Chunked, C.Body, {});
    EXPECT_EQ(Walk.Status, C.Status);
    EXPECT_EQ(Walk.Data, C.Data);
    EXPECT_EQ(Walk.End, C.End);
    EXPECT_EQ(Walk.FinalState, C.State);
    EXPECT_FALSE(Walk.EventOutsidePiece);
  }
}

TEST_F(MessageBodyParser, ChunkSizeLimit) {
  Create(HttpMethodGet, HTTP_STATUS_200_OK, {{Text("Transfer-Encoding"), Text("chunked")}});
  EXPECT_EQ(Feed("FFFFFFFFFFFFFFF"), EFI_SUCCESS);
  EXPECT_EQ(Parser->ChunkSize, 0x0FFFFFFFFFFFFFFFULL);
  EXPECT_EQ(Feed("F"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Parser->ParseState, ParseStateChunkHex);
  EXPECT_EQ(Parser->ChunkSize, 0x0FFFFFFFFFFFFFFFULL);
}

TEST_F(MessageBodyParser, FailureIsFinal) {
  Create(HttpMethodGet, HTTP_STATUS_200_OK, {{Text("Transfer-Encoding"), Text("chunked")}});
  EXPECT_EQ(Feed("5 "), EFI_ABORTED);
  EXPECT_EQ(Feed("\r\nhello\r\n0\r\n\r\n"), EFI_ABORTED);
  EXPECT_TRUE(Log.Events.empty());
  EXPECT_EQ(Parser->ParseState, ParseStateFailed);
}

TEST_F(MessageBodyParser, CallbackErrorStopsTheWalkBeforeCountersMove) {
  CreateWithContentLength("10");
  Log.FailDataWith = EFI_DEVICE_ERROR;
  EXPECT_EQ(Feed("0123"), EFI_DEVICE_ERROR);
  EXPECT_EQ(Parser->ConsumedLength, 0u);
  EXPECT_EQ(Parser->ParseState, ParseStateLengthBody);
  Log.FailDataWith = EFI_SUCCESS;
  EXPECT_EQ(Feed("0123456789"), EFI_SUCCESS);
  EXPECT_EQ(Parser->ConsumedLength, 10u);

  FreeAndClear(Parser);
  Create(HttpMethodGet, HTTP_STATUS_200_OK, {{Text("Transfer-Encoding"), Text("chunked")}});
  Log.FailDataWith = EFI_NOT_READY;
  EXPECT_EQ(Feed("5\r\nhello\r\n0\r\n\r\n"), EFI_NOT_READY);
  EXPECT_EQ(Log.Events, (std::vector<Event>{{BodyEventData, 3, 5}}));
  EXPECT_EQ(Parser->ChunkConsumed, 0u);
  EXPECT_EQ(Parser->DeclaredLength, 0u);
  EXPECT_EQ(Parser->ParseState, ParseStateChunkBody);

  // A failing complete event: the parser is done all the same.
  FreeAndClear(Parser);
  CreateWithContentLength("2");
  Log.FailDataWith = EFI_SUCCESS;
  Log.FailCompleteWith = EFI_ABORTED;
  EXPECT_EQ(Feed("ab"), EFI_ABORTED);
  EXPECT_EQ(Parser->ParseState, ParseStateDone);
}

TEST_F(MessageBodyParser, RefusesBadArgumentsAndSurvivesPoolExhaustion) {
  MessageParser *Created = nullptr;
  EXPECT_EQ(CreateMessageParser(HttpMethodGet, HTTP_STATUS_200_OK, 1, nullptr, LogEvent, &Log, &Created),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(CreateMessageParser(HttpMethodGet, HTTP_STATUS_200_OK, 0, nullptr, LogEvent, &Log, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Created, nullptr);

  pool().FailNth(1);
  EXPECT_EQ(CreateMessageParser(HttpMethodGet, HTTP_STATUS_200_OK, 0, nullptr, LogEvent, &Log, &Created),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Created, nullptr);

  Create(HttpMethodGet, HTTP_STATUS_200_OK, {});
  EXPECT_EQ(ParseBodyBytes(Parser, 0, "x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseBodyBytes(Parser, 1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseBodyBytes(nullptr, 1, "x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Parser->ParseState, ParseStateIdle);
}

// ---- the split property ----------------------------------------------------

// Bodies whose walks must not depend on where they are cut: chunked ones
// (well formed with extensions, trailers and bytes after the body, and
// malformed), Content-Length ones, and generated ones.
std::vector<std::pair<BodyFraming, std::string>> PropertyBodies() {
  std::vector<std::pair<BodyFraming, std::string>> Bodies;
  for (const ChunkedCase &C : ChunkedCases()) {
    Bodies.push_back({Chunked, C.Body});
    Bodies.push_back({Chunked, C.Body + "HTTP/1.1 200 OK\r\n"});
  }
  Bodies.push_back({ContentLength("0"), "abc"});
  Bodies.push_back({ContentLength("10"), "0123456789"});
  Bodies.push_back({ContentLength("10"), "0123456789HTTP/1.1"});
  Bodies.push_back({ContentLength("12"), "short"});

  std::mt19937 Random(20240531);
  auto Pick = [&Random](size_t Bound) { return std::uniform_int_distribution<size_t>(0, Bound - 1)(Random); };
  for (int Round = 0; Round < 40; ++Round) {
    std::string Body;
    size_t Chunks = Pick(5);
    for (size_t Chunk = 0; Chunk < Chunks; ++Chunk) {
      size_t Size = 1 + Pick(40);
      char Hex[32];
      std::snprintf(Hex, sizeof(Hex), Pick(2) ? "%zx" : "%zX", Size);
      Body += Hex;
      if (Pick(3) == 0) {
        Body += ";ext=" + std::to_string(Pick(1000));
      }
      Body += "\r\n";
      for (size_t Byte = 0; Byte < Size; ++Byte) {
        Body += static_cast<char>(Pick(256));
      }
      Body += "\r\n";
    }
    Body += "0\r\n";
    for (size_t Trailer = Pick(3); Trailer > 0; --Trailer) {
      Body += "X-Trailer-" + std::to_string(Trailer) + ": v\r\n";
    }
    Body += "\r\n";
    if (Pick(2)) {
      Body += "tail";
    }
    if (Pick(4) == 0) {
      Body[Pick(Body.size())] = static_cast<char>(Pick(256));  // maybe break the framing
    }
    Bodies.push_back({Chunked, Body});
  }
  return Bodies;
}

TEST_F(MessageBodyParser, EveryCutGivesTheSameWalk) {
  std::mt19937 Random(7);
  for (const auto &[Framing, Body] : PropertyBodies()) {
    SCOPED_TRACE(testing::PrintToString(Body));
    const BodyWalk Whole = WalkBody(Framing, Body, {});
    EXPECT_FALSE(Whole.EventOutsidePiece);
    EXPECT_FALSE(Whole.EventAfterComplete);
    EXPECT_LE(Whole.CompleteEvents, 1u);

    for (size_t Cut = 1; Cut < Body.size(); ++Cut) {
      ASSERT_EQ(WalkBody(Framing, Body, {Cut}), Whole) << "single cut at " << Cut;
    }
    for (int Round = 0; Round < 20 && Body.size() > 1; ++Round) {
      std::vector<size_t> Cuts;
      for (size_t Offset = 1; Offset < Body.size(); ++Offset) {
        if (std::uniform_int_distribution<int>(0, 3)(Random) == 0) {
          Cuts.push_back(Offset);
        }
      }
      ASSERT_EQ(WalkBody(Framing, Body, Cuts), Whole) << "random cuts, round " << Round;
    }
    // Byte by byte, the hardest cut of all.
    std::vector<size_t> Every;
    for (size_t Offset = 1; Offset < Body.size(); ++Offset) {
      Every.push_back(Offset);
    }
    ASSERT_EQ(WalkBody(Framing, Body, Every), Whole) << "byte by byte";
  }
}

}  // namespace
