// Responses as servers really send them, through the whole driver over the
// in-memory fabric: a real TLS server (HostilePeer, TLS 1.2, every record
// sealed by the test's script) answers the first request with the bytes of
// a row, and a caller collects the response as firmware would: a header
// call, then body calls until its own reading of the framing says the body
// has ended (for a body to the close: a body call that succeeds with
// nothing), or a call fails. Every row states the exact status of each
// part, the status code, header fields, the body, and what the next
// request on the same instance gets: its response whole, on the same
// connection or on a new one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/firmware.h"
#include "support/hostile_peer.h"
#include "support/response_bytes.h"
#include "support/response_fixture.h"

namespace tessaro::testing {
namespace {

using host::kTicksPerSecond;

constexpr uint64_t kTimeoutSeconds = 10;
const std::string kCloseNotify("\x01\x00", 2);
const std::string kNext = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext";

enum class Next {
  kSameConnection,  // the next request goes out on the connection of the first
  kNewConnection,   // the first response ended the connection; a new one serves the next
};

struct Row {
  const char *name;
  std::vector<HostileAct> acts;  // the server's answer to the first request
  EFI_STATUS header = EFI_SUCCESS;    // what the header call returns
  EFI_STATUS outcome = EFI_SUCCESS;   // what the last call returns
  EFI_HTTP_STATUS_CODE code = HTTP_STATUS_200_OK;
  std::string body = "";
  // A header field the caller must see, as "Name: value"; empty: none checked.
  std::string field = "";
  Next next = Next::kSameConnection;
  size_t room = 4096;  // of every call's body buffer
  EFI_HTTP_METHOD method = HttpMethodGet;
  bool upgrade = false;  // the first request asks "Upgrade: websocket"
};

std::vector<HostileAct> Records(const std::string &bytes, std::vector<HostileAct> after = {}) {
  std::vector<HostileAct> acts = {AppData(bytes)};
  acts.insert(acts.end(), after.begin(), after.end());
  return acts;
}

std::vector<Row> Rows() {
  const std::string body = BodyBytes(5000, 9);
  const std::string http10 = "HTTP/1.0 200 OK\r\nServer: old\r\n\r\n";
  return {
      // ---- the ordinary case, for comparison ----
      {.name = "LengthFramedReusesTheConnection", .acts = Records(LengthResponse("hello")), .body = "hello"},

      // ---- bodies that run to the close (RFC 9112 6.3 rule 8) ----
      {.name = "ToTheCloseEndsWithCloseNotify",
       .acts = Records(http10 + body, {Sealed(21, kCloseNotify), Fin()}),
       .body = body,
       .field = "Server: old",
       .next = Next::kNewConnection},
      {.name = "ToTheCloseInManyRecordsAndSmallCalls",
       .acts = {AppData(http10), AppData(body.substr(0, 1)), AppData(body.substr(1, 4000)), AppData(body.substr(4001)),
                Sealed(21, kCloseNotify), Fin()},
       .body = body,
       .next = Next::kNewConnection,
       .room = 333},
      {.name = "ToTheCloseWithoutFieldsAtAll",
       .acts = Records("HTTP/1.1 200 OK\r\n\r\nbytes\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", {Sealed(21, kCloseNotify)}),
       .body = "bytes\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
       .next = Next::kNewConnection},
      {.name = "ToTheCloseEmpty", .acts = Records(http10, {Sealed(21, kCloseNotify), Fin()}),
       .next = Next::kNewConnection},
      {.name = "ToTheCloseCutByFin", .acts = Records(http10 + "01234", {Fin()}), .outcome = EFI_CONNECTION_FIN,
       .body = "01234", .next = Next::kNewConnection},
      {.name = "ToTheCloseCutByRst", .acts = Records(http10 + "01234", {Rst()}), .outcome = EFI_CONNECTION_RESET,
       .body = "01234", .next = Next::kNewConnection},
      {.name = "ToTheCloseCutByFinInALaterRecord", .acts = {AppData(http10), AppData("0123"), AppData("4"), Fin()},
       .outcome = EFI_CONNECTION_FIN, .body = "01234", .next = Next::kNewConnection},
      // Each wait has the whole time-out, and silence runs into it.
      {.name = "ToTheCloseWaitsAreEachTimed",
       .acts = {AppData(http10 + "01"), Wait((kTimeoutSeconds - 1) * kTicksPerSecond), AppData("234"),
                Wait((kTimeoutSeconds - 1) * kTicksPerSecond), Sealed(21, kCloseNotify)},
       .body = "01234",
       .next = Next::kNewConnection},
      {.name = "ToTheCloseThenSilence", .acts = Records(http10 + "01234"), .outcome = EFI_TIMEOUT, .body = "01234",
       .next = Next::kNewConnection},
      {.name = "HeadHasNoBodyToTheClose", .acts = Records("HTTP/1.1 200 OK\r\nServer: new\r\n\r\n"),
       .next = Next::kSameConnection, .method = HttpMethodHead},

      // ---- interim responses ----
      {.name = "ContinueThenFinal", .acts = Records("HTTP/1.1 100 Continue\r\n\r\n" + LengthResponse("final")),
       .body = "final"},
      {.name = "EveryInterimKindThenFinal",
       .acts = Records("HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n"
                       "HTTP/1.1 199 Misc\r\nX-I: 1\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 4\r\n\r\ndone"),
       .code = HTTP_STATUS_201_CREATED,
       .body = "done"},
      {.name = "ContinueThenUnauthorized",
       .acts = Records("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 401 Unauthorized\r\nContent-Length: 4\r\n\r\nnope"),
       .code = HTTP_STATUS_401_UNAUTHORIZED,
       .body = "nope"},
      {.name = "InterimAloneInItsRecordsThenFinal",
       .acts = {AppData("HTTP/1.1 100 Cont"), AppData("inue\r\n\r"), AppData("\n"), AppData(LengthResponse("final"))},
       .body = "final"},
      {.name = "InterimWithAFieldNamedContentLength",
       .acts = Records("HTTP/1.1 100 Continue\r\nContent-Length: 7\r\n\r\n" + LengthResponse("final")),
       .body = "final"},
      {.name = "SwitchingProtocolsUnasked",
       .acts = Records("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n" + LengthResponse("x")),
       .header = EFI_PROTOCOL_ERROR,
       .outcome = EFI_PROTOCOL_ERROR,
       .next = Next::kNewConnection},
      {.name = "SwitchingProtocolsAsked",
       .acts = Records("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n"),
       .code = HTTP_STATUS_101_SWITCHING_PROTOCOLS,
       .field = "Upgrade: websocket",
       .next = Next::kNewConnection,
       .upgrade = true},

      // ---- Content-Length ----
      {.name = "LengthRepeatedInOneField", .acts = Records("HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\nhello"),
       .body = "hello"},
      {.name = "LengthRepeatedInTwoFields",
       .acts = Records("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello"), .body = "hello"},
      {.name = "LengthsThatDiffer",
       .acts = Records("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!"),
       .header = EFI_PROTOCOL_ERROR, .outcome = EFI_PROTOCOL_ERROR, .next = Next::kNewConnection},
      {.name = "LengthWithTrailingLetters", .acts = Records("HTTP/1.1 200 OK\r\nContent-Length: 6badness\r\n\r\nhello!"),
       .header = EFI_PROTOCOL_ERROR, .outcome = EFI_PROTOCOL_ERROR, .next = Next::kNewConnection},
      {.name = "LengthEmpty", .acts = Records("HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\nhello!"),
       .header = EFI_PROTOCOL_ERROR, .outcome = EFI_PROTOCOL_ERROR, .next = Next::kNewConnection},
      {.name = "LengthPast64Bits",
       .acts = Records("HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\nhello!"),
       .header = EFI_PROTOCOL_ERROR, .outcome = EFI_PROTOCOL_ERROR, .next = Next::kNewConnection},
      {.name = "ChunkedWinsOverLengthAndEndsTheConnection",
       .acts = Records("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n"
                       "5\r\nhello\r\n0\r\n\r\n"),
       .body = "5\r\nhello\r\n0\r\n\r\n",
       .next = Next::kNewConnection},

      // ---- Transfer-Encoding ----
      {.name = "GzipThenChunkedIsChunked",
       .acts = Records("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nzzz\r\n0\r\n\r\n"),
       .body = "3\r\nzzz\r\n0\r\n\r\n",
       .field = "Transfer-Encoding: gzip, chunked"},
      {.name = "ChunkedThenAnotherRunsToTheClose",
       .acts = Records("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, another\r\n\r\n3\r\nzzz\r\n0\r\n\r\n",
                       {Sealed(21, kCloseNotify)}),
       .body = "3\r\nzzz\r\n0\r\n\r\n",
       .field = "Transfer-Encoding: chunked, another",
       .next = Next::kNewConnection},
      {.name = "GzipAloneRunsToTheCloseLeftInPlace",
       .acts = Records("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\n\x1f\x8b\x08zzzz",
                       {Sealed(21, kCloseNotify)}),
       .body = "\x1f\x8b\x08zzzz",
       .field = "Transfer-Encoding: gzip",
       .next = Next::kNewConnection},

      // ---- status lines ----
      {.name = "StatusWithOneDigit", .acts = Records("HTTP/1.1 2 OK\r\nContent-Length: 2\r\n\r\nok"),
       .header = EFI_PROTOCOL_ERROR, .outcome = EFI_PROTOCOL_ERROR, .next = Next::kNewConnection},
      {.name = "StatusWithoutACode", .acts = Records("HTTP/1.1 OK\r\nContent-Length: 2\r\n\r\nok"),
       .header = EFI_PROTOCOL_ERROR, .outcome = EFI_PROTOCOL_ERROR, .next = Next::kNewConnection},
      {.name = "StatusOfAnotherVersion", .acts = Records("HTTP/2.0 200 OK\r\nContent-Length: 2\r\n\r\nok"),
       .header = EFI_PROTOCOL_ERROR, .outcome = EFI_PROTOCOL_ERROR, .next = Next::kNewConnection},
      {.name = "StatusWithAnEmptyReason", .acts = Records("HTTP/1.1 200 \r\nContent-Length: 2\r\n\r\nok"), .body = "ok"},
      {.name = "StatusUnknownButWellFormed", .acts = Records("HTTP/1.1 299 Odd\r\nContent-Length: 2\r\n\r\nok"),
       .code = HTTP_STATUS_UNSUPPORTED_STATUS, .body = "ok"},

      // ---- control bytes and size of the header block ----
      {.name = "NulInAFieldEndsTheReadAtOnce",
       .acts = Records(std::string("HTTP/1.1 200 OK\r\nX: \0\r\nContent-Length: 2\r\n\r\nok", 43)),
       .header = EFI_PROTOCOL_ERROR, .outcome = EFI_PROTOCOL_ERROR, .next = Next::kNewConnection},
      {.name = "NulAloneInItsRecord", .acts = {AppData("HTTP/1.1 200 OK\r\n"), AppData(std::string(1, '\0'))},
       .header = EFI_PROTOCOL_ERROR, .outcome = EFI_PROTOCOL_ERROR, .next = Next::kNewConnection},
      {.name = "EscapeInTheReason", .acts = Records("HTTP/1.1 200 \x1b[1mOK\r\nContent-Length: 2\r\n\r\nok"),
       .header = EFI_PROTOCOL_ERROR, .outcome = EFI_PROTOCOL_ERROR, .next = Next::kNewConnection},
      {.name = "TabsInFieldsPass", .acts = Records("HTTP/1.1 200 OK\r\nX-T:\tv\tw\r\nContent-Length: 2\r\n\r\nok"),
       .body = "ok", .field = "X-T: v\tw"},
      {.name = "HeaderBlockOf64KiBPasses",
       .acts = Records("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX: " + std::string(65536 - 43, 'p') + "\r\n\r\nok"),
       .body = "ok"},
      {.name = "HeaderBlockPast64KiB",
       .acts = Records("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX: " + std::string(65536 - 42, 'p') + "\r\n\r\nok"),
       .header = EFI_PROTOCOL_ERROR, .outcome = EFI_PROTOCOL_ERROR, .next = Next::kNewConnection},
      // The interim blocks and the final one share the limit.
      {.name = "InterimAndFinalBlocksShareTheLimit",
       .acts = Records("HTTP/1.1 103 Early Hints\r\nLink: " + std::string(40000, 'l') +
                       "\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\nX: " + std::string(40000, 'x') +
                       "\r\n\r\nok"),
       .header = EFI_PROTOCOL_ERROR, .outcome = EFI_PROTOCOL_ERROR, .next = Next::kNewConnection},
      {.name = "InterimBlocksCountTowardTheLimit",
       .acts = Records([] {
         std::string interim = "HTTP/1.1 103 Early Hints\r\nLink: " + std::string(8000, 'l') + "\r\n\r\n";
         std::string all;
         for (int i = 0; i < 9; ++i) all += interim;
         return all + LengthResponse("final");
       }()),
       .header = EFI_PROTOCOL_ERROR, .outcome = EFI_PROTOCOL_ERROR, .next = Next::kNewConnection},
  };
}

void PrintTo(const Row &row, std::ostream *out) { *out << row.name; }

class ResponseStrictFramingTest : public ResponseTest, public ::testing::WithParamInterface<Row> {};

TEST_P(ResponseStrictFramingTest, TheCallerGetsExactlyWhatTheServerFramed) {
  const Row &row = GetParam();
  Start({}, kTimeoutSeconds);
  ASSERT_FALSE(HasFatalFailure());
  auto state = std::make_shared<HostilePeerState>();
  state->script.answers = {row.acts, {AppData(kNext)}};
  rig().controller().Fabric()->Listen(ServerAddress(), ServeHostile(&leaf_, state));

  std::vector<std::pair<std::string, std::string>> fields = {{"Host", "10.0.0.2"}};
  if (row.upgrade) fields.push_back({"Upgrade", "websocket"});
  CallerRequest &first = rig().NewRequest(row.method, Url("/first#never-sent"), fields);
  ASSERT_EQ(rig().Request(first), EFI_SUCCESS);
  ASSERT_TRUE(rig().PollUntil([&] { return first.signals > 0; }));
  CollectedResponse got = Collect(row.method, row.room);
  ASSERT_FALSE(got.returned.empty());
  EXPECT_EQ(got.returned.front(), row.header) << "peer: " << state->failure;
  EXPECT_EQ(got.returned.back(), row.outcome);
  EXPECT_TRUE(got.EachCallSignalledOnce());
  // A final status of 300 or more makes every token of the response an
  // EFI_HTTP_ERROR; an interim one before it counts for nothing.
  const bool error_status = instance()->LastStatusNumber >= 300;
  for (size_t i = 0; i < got.returned.size(); ++i) {
    EXPECT_EQ(got.token_statuses[i], error_status ? EFI_HTTP_ERROR : got.returned[i]) << "call " << i;
  }
  if (!EFI_ERROR(row.header)) {
    EXPECT_EQ(got.status_code, row.code);
    EXPECT_TRUE(got.body == row.body) << got.body.size() << " bytes: " << got.body.substr(0, 80);
    EXPECT_EQ(got.complete, !EFI_ERROR(row.outcome));
    if (!row.field.empty()) {
      const size_t colon = row.field.find(": ");
      EXPECT_EQ(HeaderValue(got, row.field.substr(0, colon)), row.field.substr(colon + 2));
    }
  } else {
    EXPECT_TRUE(got.headers.empty());
    EXPECT_TRUE(got.body.empty());
  }
  ASSERT_FALSE(state->requests.empty());
  EXPECT_EQ(state->requests[0].rfind(std::string(row.method == HttpMethodHead ? "HEAD" : "GET") + " /first HTTP/1.1\r\n", 0),
            0u)
      << state->requests[0];

  // The next request on the instance: the response whole, on the connection
  // the row says.
  CallerRequest &second = Send(HttpMethodGet, "/second");
  ASSERT_EQ(second.token.Status, EFI_SUCCESS);
  CollectedResponse next = Collect(HttpMethodGet, 4096);
  EXPECT_EQ(next.returned.front(), EFI_SUCCESS);
  EXPECT_EQ(next.status_code, HTTP_STATUS_200_OK);
  EXPECT_EQ(next.body, "next");
  EXPECT_EQ(state->connections, row.next == Next::kSameConnection ? 1u : 2u);
  ASSERT_EQ(state->requests.size(), 2u);
  EXPECT_EQ(state->requests[1].rfind("GET /second HTTP/1.1\r\n", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, ResponseStrictFramingTest, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row> &info) { return info.param.name; });

// A server that streams header lines without end costs the pool no more
// than the limit (where 1000 lines of 16 KB would take 16 MB): the read
// ends with the record that passes it, and what was read is freed.
TEST_F(ResponseTest, AnEndlessHeaderBlockStopsAtTheLimit) {
  Start({}, kTimeoutSeconds);
  ASSERT_FALSE(HasFatalFailure());
  auto state = std::make_shared<HostilePeerState>();
  std::vector<HostileAct> acts = {AppData("HTTP/1.1 200 OK\r\n")};
  for (int line = 0; line < 1000; ++line) acts.push_back(AppData("X-Pad: " + std::string(16000, 'p') + "\r\n"));
  state->script.answers = {acts};
  rig().controller().Fabric()->Listen(ServerAddress(), ServeHostile(&leaf_, state));
  Send(HttpMethodGet, "/a");
  const size_t live = pool().LiveBytes();
  const size_t peak = pool().PeakBytes();
  CollectedResponse got = Collect(HttpMethodGet, 0);
  EXPECT_EQ(got.returned.front(), EFI_PROTOCOL_ERROR);
  EXPECT_LE(pool().PeakBytes(), std::max(peak, live + 512 * 1024));
  // What was read is gone with the connection; the fixture finds no leak.
  EXPECT_EQ(instance()->CacheData, nullptr);
}

// Wherever the bytes are cut into two records, the caller gets the same:
// a cut inside an interim response, between it and the final one, inside the
// status line or the blank line, next to a forbidden byte, or inside a body
// that runs to the close.
TEST_F(ResponseTest, EveryCutOfTheBytesGivesTheSameResponse) {
  struct Message {
    const char *name;
    std::string bytes;
    bool close_notify;  // the server ends with close_notify after the bytes
    EFI_STATUS header;
    std::string body;
  };
  const Message messages[] = {
      {"InterimThenFinal", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", false,
       EFI_SUCCESS, "abc"},
      {"TwoInterims", "HTTP/1.1 103 Early Hints\r\nLink: <x>\r\n\r\nHTTP/1.1 100 Go\r\n\r\nHTTP/1.1 200 OK\r\n"
                      "Content-Length: 1\r\n\r\nz",
       false, EFI_SUCCESS, "z"},
      {"ToTheClose", "HTTP/1.0 200 OK\r\n\r\nab\r\n\r\ncd", true, EFI_SUCCESS, "ab\r\n\r\ncd"},
      {"ChunkedNotLastToTheClose", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, x\r\n\r\n0\r\n\r\n", true,
       EFI_SUCCESS, "0\r\n\r\n"},
      {"NulBeforeTheEnd", std::string("HTTP/1.1 200 OK\r\nA: \0\r\n\r\n", 24), false, EFI_PROTOCOL_ERROR, ""},
      {"ShortStatusCode", "HTTP/1.1 20 OK\r\nContent-Length: 0\r\n\r\n", false, EFI_PROTOCOL_ERROR, ""},
  };
  for (const Message &message : messages) {
    for (size_t cut = 1; cut < message.bytes.size(); ++cut) {
      SCOPED_TRACE(std::string(message.name) + " cut at " + std::to_string(cut));
      Start({}, kTimeoutSeconds);
      ASSERT_FALSE(HasFatalFailure());
      auto state = std::make_shared<HostilePeerState>();
      std::vector<HostileAct> acts = {AppData(message.bytes.substr(0, cut)), AppData(message.bytes.substr(cut))};
      if (message.close_notify) acts.push_back(Sealed(21, kCloseNotify));
      state->script.answers = {acts};
      rig().controller().Fabric()->Listen(ServerAddress(), ServeHostile(&leaf_, state));
      Send(HttpMethodGet, "/a");
      const host::Ticks start = firmware().clock().Now();
      CollectedResponse got = Collect(HttpMethodGet, 2);
      // Nothing waits for a time-out: each ends with the bytes sent.
      EXPECT_LT(firmware().clock().Now() - start, kTimeoutSeconds * kTicksPerSecond);
      EXPECT_EQ(got.returned.front(), message.header);
      EXPECT_EQ(got.returned.back(), message.header);
      if (!EFI_ERROR(message.header)) {
        EXPECT_EQ(got.status_code, HTTP_STATUS_200_OK);
        EXPECT_EQ(got.body, message.body);
        EXPECT_TRUE(got.complete);
      }
      rig().ShutDown();
    }
  }
}

}  // namespace
}  // namespace tessaro::testing
