// Where one response ends and the next begins, through the whole driver
// over the in-memory fabric with a real TLS server: header blocks split
// across records, several responses in one record, bodies that end at a
// record's end or inside it, bodies of no bytes at all, and error statuses.
// Every byte behind a body belongs to the next response: it is never handed
// out as body and never lost.
#include <gtest/gtest.h>

#include <ostream>
#include <tuple>
#include <string>
#include <vector>

#include "host/clock.h"
#include "support/response_bytes.h"
#include "support/response_fixture.h"

namespace {

using namespace tessaro::testing;

class ResponseBoundaryTest : public ResponseTest {
 protected:
  void SetUp() override {
    ResponseTest::SetUp();
    Start();
  }

  // Queues the requests, then reads one response per request with `room`.
  std::vector<CollectedResponse> Exchange(const std::vector<EFI_HTTP_METHOD> &methods, size_t room) {
    std::vector<CollectedResponse> got;
    for (size_t i = 0; i < methods.size(); ++i) {
      CallerRequest &call = rig().NewRequest(methods[i], Url("/r" + std::to_string(i)), {{"Host", "10.0.0.2"}});
      EXPECT_EQ(rig().Request(call), EFI_SUCCESS);
    }
    EXPECT_TRUE(rig().PollUntil([&] { return peer_->requests.size() == methods.size(); }));
    for (EFI_HTTP_METHOD method : methods) got.push_back(Collect(method, room));
    return got;
  }
};

// The blank line that ends a header block may be cut anywhere: the block is
// found and the body behind it is the body.
TEST_F(ResponseBoundaryTest, AHeaderSplitAtEveryByteOfItsBlankLineIsFound) {
  const std::string message = HttpMessage("200 OK", {"Content-Length: 6", "X-A: b"}, "body!!");
  const size_t mark = message.find("\r\n\r\n");
  for (size_t cut = mark; cut <= mark + 4; ++cut) {
    for (size_t room : {size_t(0), size_t(100)}) {
      SCOPED_TRACE("cut at " + std::to_string(cut) + ", room " + std::to_string(room));
      peer_->answer = [&](size_t, const std::string &) {
        return Reply{{Data(message.substr(0, cut)), Data(message.substr(cut))}};
      };
      Send(HttpMethodGet, "/split");
      CollectedResponse got = Collect(HttpMethodGet, room);
      EXPECT_EQ(got.status_code, HTTP_STATUS_200_OK);
      EXPECT_EQ(HeaderValue(got, "X-A"), "b");
      EXPECT_EQ(got.body, "body!!");
      EXPECT_TRUE(got.complete);
      EXPECT_EQ(instance()->CacheData, nullptr);
    }
  }
}

struct PipelineCase {
  const char *name;
  std::vector<EFI_HTTP_METHOD> methods;
  std::vector<std::string> responses;  // all in one record
  std::vector<EFI_HTTP_STATUS_CODE> codes;
  std::vector<std::string> bodies;  // as the caller receives them
};

const std::string kBody = BodyBytes(700, 3);

const PipelineCase kPipelines[] = {
    {"TwoLength",
     {HttpMethodGet, HttpMethodGet},
     {LengthResponse("first"), LengthResponse("second")},
     {HTTP_STATUS_200_OK, HTTP_STATUS_200_OK},
     {"first", "second"}},
    {"ThreeMixed",
     {HttpMethodGet, HttpMethodGet, HttpMethodGet},
     {ChunkedResponse(ChunkedBody(kBody, {100})), LengthResponse(kBody),
      HttpMessage("404 Not Found", {"Content-Length: 9"}, "not here!")},
     {HTTP_STATUS_200_OK, HTTP_STATUS_200_OK, HTTP_STATUS_404_NOT_FOUND},
     {ChunkedBody(kBody, {100}), kBody, "not here!"}},
    // A HEAD queued before a GET is framed as a HEAD: its Content-Length
    // announces a body that never comes.
    {"HeadBeforeGet",
     {HttpMethodHead, HttpMethodGet},
     {HttpMessage("200 OK", {"Content-Length: 1000"}), LengthResponse("got")},
     {HTTP_STATUS_200_OK, HTTP_STATUS_200_OK},
     {"", "got"}},
    {"NoContentAndNotModified",
     {HttpMethodGet, HttpMethodGet, HttpMethodGet},
     {HttpMessage("204 No Content", {"Content-Length: 4"}), HttpMessage("304 Not Modified", {"ETag: \"x\""}),
      LengthResponse("last")},
     {HTTP_STATUS_204_NO_CONTENT, HTTP_STATUS_304_NOT_MODIFIED, HTTP_STATUS_200_OK},
     {"", "", "last"}},
    // Interim responses ahead of each final one are passed over whole.
    {"InterimResponsesFirst",
     {HttpMethodGet, HttpMethodGet},
     {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n" +
          LengthResponse("first"),
      "HTTP/1.1 102 Processing\r\n\r\n" + HttpMessage("404 Not Found", {"Content-Length: 6"}, "second")},
     {HTTP_STATUS_200_OK, HTTP_STATUS_404_NOT_FOUND},
     {"first", "second"}},
};

void PrintTo(const PipelineCase &c, std::ostream *os) { *os << c.name; }

class ResponsePipelineTest : public ResponseBoundaryTest,
                             public ::testing::WithParamInterface<std::tuple<PipelineCase, size_t>> {};

// Responses that share a record are delivered one by one, each with exactly
// its own body, whatever the room of the caller's buffer.
TEST_P(ResponsePipelineTest, ResponsesInOneRecordAreTakenApart) {
  const PipelineCase &pipeline = std::get<0>(GetParam());
  const size_t room = std::get<1>(GetParam());
  std::string record;
  for (const std::string &response : pipeline.responses) record += response;
  const size_t count = pipeline.responses.size();
  peer_->answer = [&](size_t index, const std::string &) {
    return index + 1 == count ? Reply{{Data(record)}} : Reply{};
  };
  std::vector<CollectedResponse> got = Exchange(pipeline.methods, room);
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE("response " + std::to_string(i));
    EXPECT_EQ(got[i].status_code, pipeline.codes[i]);
    EXPECT_TRUE(got[i].body == pipeline.bodies[i]) << got[i].body.size() << " bytes";
    EXPECT_TRUE(got[i].complete);
    EXPECT_EQ(got[i].returned.front(), EFI_SUCCESS);
  }
  EXPECT_EQ(instance()->CacheData, nullptr);
  EXPECT_EQ(instance()->RequestQueue.ItemCount, 0u);
}

INSTANTIATE_TEST_SUITE_P(, ResponsePipelineTest,
                         ::testing::Combine(::testing::ValuesIn(kPipelines),
                                            ::testing::Values(size_t(0), size_t(1), size_t(5), size_t(4096))),
                         [](const ::testing::TestParamInfo<std::tuple<PipelineCase, size_t>> &info) {
                           return std::string(std::get<0>(info.param).name) + "Room" +
                                  std::to_string(std::get<1>(info.param));
                         });

struct EndCase {
  const char *name;
  std::vector<std::string> records;  // the first response's bytes, then the second's
};

const std::string kFirst = LengthResponse("0123456789");
const std::string kSecond = LengthResponse("next");

const EndCase kEnds[] = {
    {"AtARecordsEnd", {kFirst, kSecond}},
    {"InsideARecordBeforeTheNextHeader", {kFirst + kSecond}},
    {"InsideARecordBeforePartOfTheNextHeader", {kFirst + kSecond.substr(0, 7), kSecond.substr(7)}},
    {"BodyAloneThenNext", {kFirst.substr(0, kFirst.size() - 10), "0123456789" + kSecond}},
};

void PrintTo(const EndCase &c, std::ostream *os) { *os << c.name; }

class ResponseBodyEndTest : public ResponseBoundaryTest,
                            public ::testing::WithParamInterface<std::tuple<EndCase, size_t>> {};

// Rooms of 10 fill up exactly where the body ends; 4 and 7 leave part of
// the body for later calls; 64 takes all.
TEST_P(ResponseBodyEndTest, TheNextResponseBeginsWhereTheBodyEnds) {
  const EndCase &end = std::get<0>(GetParam());
  const size_t room = std::get<1>(GetParam());
  peer_->answer = [&](size_t index, const std::string &) {
    Reply reply;
    if (index == 1) {
      for (const std::string &record : end.records) reply.steps.push_back(Data(record));
    }
    return reply;
  };
  std::vector<CollectedResponse> got = Exchange({HttpMethodGet, HttpMethodGet}, room);
  EXPECT_EQ(got[0].body, "0123456789");
  EXPECT_TRUE(got[0].complete);
  EXPECT_EQ(got[1].status_code, HTTP_STATUS_200_OK);
  EXPECT_EQ(got[1].body, "next");
  EXPECT_TRUE(got[1].complete);
  EXPECT_EQ(instance()->CacheData, nullptr);
}

INSTANTIATE_TEST_SUITE_P(, ResponseBodyEndTest,
                         ::testing::Combine(::testing::ValuesIn(kEnds),
                                            ::testing::Values(size_t(4), size_t(7), size_t(10), size_t(64))),
                         [](const ::testing::TestParamInfo<std::tuple<EndCase, size_t>> &info) {
                           return std::string(std::get<0>(info.param).name) + "Room" +
                                  std::to_string(std::get<1>(info.param));
                         });

// A body call after the body's end gets nothing and waits for nothing: the
// next bytes on the connection are the next response's.
TEST_F(ResponseBoundaryTest, ABodyCallAfterTheEndGetsNothingAndTakesNothing) {
  peer_->answer = [&](size_t index, const std::string &) {
    return Reply{{Data(index == 0 ? LengthResponse("12345") : LengthResponse("later"))}};
  };
  Send(HttpMethodGet, "/a");
  CollectedResponse got = Collect(HttpMethodGet, 5);
  ASSERT_EQ(got.body, "12345");
  EXPECT_EQ(BodyCall(100, &got), EFI_SUCCESS);
  EXPECT_EQ(got.body, "12345");
  Send(HttpMethodGet, "/b");
  EXPECT_EQ(BodyCall(100, &got), EFI_SUCCESS);  // the body of /a is still over
  EXPECT_EQ(got.body, "12345");
  CollectedResponse next = Collect(HttpMethodGet, 100);
  EXPECT_EQ(next.body, "later");
  EXPECT_TRUE(next.complete);
}

// A caller that moves on to the next header before reading a body to its
// end finds the next response all the same: the rest of the body is passed
// over, even where it is still on its way.
TEST_F(ResponseBoundaryTest, TheNextHeaderComesAfterABodyTheCallerLeft) {
  const std::string body = BodyBytes(50000, 9);
  peer_->answer = [&](size_t index, const std::string &) {
    if (index == 0) return Reply{CutIntoRecords(LengthResponse(body) + LengthResponse("second"), {16384})};
    return Reply{};
  };
  CallerRequest &first = rig().NewRequest(HttpMethodGet, Url("/big"), {{"Host", "10.0.0.2"}});
  ASSERT_EQ(rig().Request(first), EFI_SUCCESS);
  CallerRequest &second = rig().NewRequest(HttpMethodGet, Url("/small"), {{"Host", "10.0.0.2"}});
  ASSERT_EQ(rig().Request(second), EFI_SUCCESS);
  ASSERT_TRUE(rig().PollUntil([&] { return peer_->requests.size() == 2; }));
  CallerRequest &header = rig().NewResponse(100);
  ASSERT_EQ(rig().Response(header), EFI_SUCCESS);
  CollectedResponse next = Collect(HttpMethodGet, 100);
  EXPECT_EQ(next.status_code, HTTP_STATUS_200_OK);
  EXPECT_EQ(next.body, "second");
  EXPECT_TRUE(next.complete);
}

// A 404 with a body: every call returns the worker's own status, the
// status code is delivered, and every token of the response, body calls
// included, completes with EFI_HTTP_ERROR.
TEST_F(ResponseBoundaryTest, AnErrorStatusFailsTheTokensButDeliversTheResponse) {
  const std::string body = BodyBytes(20000, 4);
  peer_->answer = [&](size_t index, const std::string &) {
    if (index == 0) return Reply{CutIntoRecords(HttpMessage("404 Not Found",
                                                            {"Content-Length: " + std::to_string(body.size())}, body),
                                                {16384})};
    return Reply{{Data(LengthResponse("fine"))}};
  };
  Send(HttpMethodGet, "/missing");
  CollectedResponse got = Collect(HttpMethodGet, 1000);
  EXPECT_EQ(got.status_code, HTTP_STATUS_404_NOT_FOUND);
  EXPECT_TRUE(got.body == body);
  EXPECT_TRUE(got.complete);
  ASSERT_GT(got.returned.size(), 2u);
  for (size_t i = 0; i < got.returned.size(); ++i) {
    EXPECT_EQ(got.returned[i], EFI_SUCCESS) << "call " << i;
    EXPECT_EQ(got.token_statuses[i], EFI_HTTP_ERROR) << "call " << i;
  }
  EXPECT_EQ(instance()->LastStatusNumber, 404u);
  // The next response's status decides its tokens.
  Send(HttpMethodGet, "/found");
  CollectedResponse next = Collect(HttpMethodGet, 100);
  EXPECT_EQ(next.body, "fine");
  EXPECT_EQ(next.token_statuses.front(), EFI_SUCCESS);
}

// A HEAD response read with and without a body buffer: status and headers,
// a body of nothing, and the parser already gone.
TEST_F(ResponseBoundaryTest, AHeadResponseHasNoBody) {
  peer_->answer = [&](size_t, const std::string &) {
    return Reply{{Data(HttpMessage("200 OK", {"Content-Length: 1000", "ETag: \"v1\""}))}};
  };
  for (size_t room : {size_t(0), size_t(64)}) {
    Send(HttpMethodHead, "/h");
    CollectedResponse got = Collect(HttpMethodHead, room);
    EXPECT_EQ(got.status_code, HTTP_STATUS_200_OK);
    EXPECT_EQ(HeaderValue(got, "Content-Length"), "1000");
    EXPECT_EQ(HeaderValue(got, "ETag"), "\"v1\"");
    EXPECT_EQ(got.body, "");
    EXPECT_EQ(instance()->BodyParser, nullptr);
    EXPECT_EQ(instance()->CacheData, nullptr);
  }
}

// A Content-Length of 0 ends the body before any byte: a call with a body
// buffer neither waits for the connection nor takes the next response's
// bytes as body.
TEST_F(ResponseBoundaryTest, AnEmptyBodyNeedsNoBytes) {
  peer_->answer = [&](size_t index, const std::string &) {
    if (index == 0) return Reply{{Data(HttpMessage("200 OK", {"Content-Length: 0"}))}};
    return Reply{{Data(LengthResponse("next"))}};
  };
  Send(HttpMethodGet, "/empty");
  const uint64_t start = firmware().clock().Now();
  CollectedResponse got = Collect(HttpMethodGet, 100);
  EXPECT_LT(firmware().clock().Now() - start, tessaro::host::kTicksPerSecond);
  EXPECT_EQ(got.returned, std::vector<EFI_STATUS>{EFI_SUCCESS});
  EXPECT_EQ(got.body, "");
  EXPECT_EQ(instance()->BodyParser, nullptr);
  Send(HttpMethodGet, "/next");
  CollectedResponse next = Collect(HttpMethodGet, 100);
  EXPECT_EQ(next.body, "next");
}

// A framing error ends the response with EFI_ABORTED and spoils the
// connection: nobody knows where the next response starts, so nothing more
// is read from it. The instance is no longer connected (a body call is
// refused at once), and the next request goes out on a new connection,
// whose answer is read as it should be.
TEST_F(ResponseBoundaryTest, AFramingErrorSpoilsTheConnectionAndTheNextRequestReconnects) {
  peer_->answer = [&](size_t index, const std::string &) {
    if (index == 0) return Reply{{Data(HttpMessage("200 OK", {"Transfer-Encoding: chunked"}, "5\r\nhelloXX"))}};
    return Reply{{Data(LengthResponse("fresh"))}};
  };
  Send(HttpMethodGet, "/broken");
  CollectedResponse got = Collect(HttpMethodGet, 100);
  ASSERT_EQ(got.returned.size(), 1u);
  EXPECT_EQ(got.returned[0], EFI_ABORTED);
  EXPECT_EQ(got.token_statuses[0], EFI_ABORTED);
  EXPECT_EQ(instance()->BodyParser, nullptr);
  EXPECT_EQ(instance()->TlsChild, nullptr);
  const uint64_t start = firmware().clock().Now();
  EXPECT_EQ(BodyCall(100, &got), EFI_NOT_STARTED);
  EXPECT_EQ(firmware().clock().Now(), start);
  Send(HttpMethodGet, "/next");
  CollectedResponse next = Collect(HttpMethodGet, 100);
  EXPECT_EQ(next.returned.front(), EFI_SUCCESS);
  EXPECT_EQ(next.body, "fresh");
  EXPECT_TRUE(next.EachCallSignalledOnce());
  EXPECT_EQ(peer_->connections, 2u);
  ASSERT_EQ(peer_->requests.size(), 2u);
  EXPECT_NE(peer_->requests[1].find("GET /next "), std::string::npos);
}

}  // namespace
