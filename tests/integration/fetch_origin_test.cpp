// tessaro-fetch against the test origin: one connection for several URLs,
// --pipeline, chunked bodies with extensions and trailers, request bodies,
// and bodies that end early (never reported as success).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/testing/origin_server.h"
#include "support/command_runner.h"
#include "support/origin_fetch_test.h"

namespace {

using tessaro::testing::CommandResult;
using tessaro::testing::ReadFileBytes;

// Drives the command through the fixture's Fetch against its origin_ server, where the target's
// path and query choose length, seed, framing and fault. The expected body is made again with
// MakeContent from the same length and seed. The server also records requests and connections, so
// tests can check how the bytes travelled. Those records add up within a test until ClearRecords
// is called, which is why a count after a loop covers all its rounds.
class FetchOrigin : public tessaro::testing::OriginFetchTest {};

TEST_F(FetchOrigin, SeveralUrlsShareOneConnectionWithOrWithoutPipelining) {
  using tessaro::origin::MakeContent;
  // The list mixes ways for a response to end: by length, by chunks with extensions, with no body
  // at all, with length zero, and by chunks with a trailer. Misjudging one end would spoil the
  // next response on the shared connection.
  const std::vector<std::string> targets = {"/bytes/70000?seed=1", "/chunked/50000?seed=2&chunk=1,7000,333&ext=1",
                                            "/status/204", "/bytes/0", "/chunked/9000?seed=4&trailer=1"};
  // The 204 contributes nothing and MakeContent(0) is empty, so 70000 + 50000 + 9000 = 129000
  // bytes are expected, with no chunk extension or trailer among them.
  const std::string expected =
      MakeContent(70000, 1) + MakeContent(50000, 2) + MakeContent(0) + MakeContent(9000, 4);
  for (bool pipeline : {false, true}) {
    // Otherwise the second round would count ten requests and two connections.
    origin_.ClearRecords();
    std::vector<std::string> args = {"-v"};
    if (pipeline) args.push_back("--pipeline");
    for (const std::string &target : targets) args.push_back(origin_.Url(target));
    CommandResult r = Fetch(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out == expected) << "pipeline " << pipeline << ": " << r.out.size() << " bytes";

    auto requests = origin_.Requests();
    ASSERT_EQ(requests.size(), targets.size());
    EXPECT_EQ(origin_.Connections().size(), 1u) << "pipeline " << pipeline;
    for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].sequence, i);

    // With --pipeline every request is out before the first status arrives;
    // without, each waits for the answer before it.
    const std::size_t last_request = r.err.rfind("> GET ");
    const std::size_t first_status = r.err.find("< HTTP/1.1 ");
    ASSERT_NE(last_request, std::string::npos);
    ASSERT_NE(first_status, std::string::npos);
    // One comparison serves both modes: it must hold with --pipeline and must not hold without.
    EXPECT_EQ(last_request < first_status, pipeline) << r.err;
  }
}

TEST_F(FetchOrigin, RequestBodyMethodAndFieldsAsSent) {
  const std::string body = "name=tessaro&stage=boot";
  // -X replaces the POST that -d alone would imply in curl's manner.
  CommandResult r = Fetch({"-X", "PUT", "-d", body, "-H", "X-Boot-Stage: 2", origin_.Url("/echo")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string authority = origin_.Authority();
  EXPECT_EQ(r.out.rfind("PUT /echo HTTP/1.1\r\n", 0), 0u) << r.out;
  for (const std::string &field : {"Host: " + authority + "\r\n", std::string("Content-Length: 23\r\n"),
                                  std::string("X-Boot-Stage: 2\r\n")}) {
    EXPECT_NE(r.out.find(field), std::string::npos) << field << " in " << r.out;
  }
  // The echo ends with the request's body, so the last 23 bytes must be the ones sent.
  EXPECT_EQ(r.out.substr(r.out.size() - body.size()), body);
}

TEST_F(FetchOrigin, BodiesThatEndEarlyFail) {
  const struct {
    const char *target;
    // With a declared length the message can name the total; a chunked body has none, so only the
    // bytes received are given.
    const char *detail;
  } cases[] = {
      {"/bytes/100000?truncate=5000", "after 5000 of 100000 body bytes"},
      {"/chunked/100000?truncate=5000", "after 5000 body bytes"},
      {"/bytes/100000?reset=5000", "after 5000 of 100000 body bytes"},
      {"/chunked/100000?reset=70000", "after 70000 body bytes"},
  };
  for (const auto &c : cases) {
    const std::string out = (directory_ / "partial").string();
    CommandResult r = Fetch({"-o", out, origin_.Url(c.target)});
    // Removed before the checks, so the next case starts without the file whatever the outcome
    // here.
    std::remove(out.c_str());
    // 56 is curl's code for a failure while receiving.
    EXPECT_EQ(r.exit_code, 56) << c.target << ": " << r.err;
    EXPECT_NE(r.err.find(c.detail), std::string::npos) << r.err;
  }
}

// Without length or chunks the body runs until the server's close_notify:
// written whole, and the next URL goes out on a new connection.
TEST_F(FetchOrigin, ABodyToTheCloseIsWrittenWhole) {
  const std::string out = (directory_ / "to-close").string();
  // -o belongs to the first URL only; the second body goes to standard output, so the two can be
  // checked apart.
  CommandResult r = Fetch({"-o", out, origin_.Url("/bytes/100000?seed=4&framing=close"),
                           origin_.Url("/bytes/10?seed=5")});
  const std::string written = ReadFileBytes(out);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(written == tessaro::origin::MakeContent(100000, 4)) << written.size() << " bytes";
  EXPECT_TRUE(r.out == tessaro::origin::MakeContent(10, 5)) << r.out.size() << " bytes";
  EXPECT_EQ(origin_.Connections().size(), 2u);
}

// An interim response is passed over: the status and body are the final
// response's, on the one connection, with -i showing only the final block.
TEST_F(FetchOrigin, InterimResponsesArePassedOver) {
  for (const char *code : {"100", "102", "103"}) {
    SCOPED_TRACE(code);
    // The second URL shows that the connection is still in step after the interim response.
    CommandResult r = Fetch({"-i", "-f", origin_.Url(std::string("/status/") + code), origin_.Url("/bytes/10?seed=6")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.out;
    // The trailing 1 matches the status line of any 1xx response.
    EXPECT_EQ(r.out.find("HTTP/1.1 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\r\n\r\n200 OK\n"), std::string::npos) << r.out;
  }
  // Three runs with one connection each, although each run fetched two URLs.
  EXPECT_EQ(origin_.Connections().size(), 3u);
}

TEST_F(FetchOrigin, AnIpv6LiteralTakesTheInstanceToIpv6AndBack) {
  tessaro::origin::OriginOptions options;
  options.address = "::1";
  tessaro::origin::OriginServer v6(options);
  v6.Start();
  // This origin has a PKI of its own, so its CA is written out and named on the command line.
  const std::string v6_ca = directory_.Write("v6.pem", v6.pki().ca_certificate_pem);
  CommandResult r = Fetch({"--cacert", v6_ca, origin_.Url("/bytes/1000?seed=1"), v6.Url("/bytes/2000?seed=2"),
                           origin_.Url("/bytes/3000?seed=3")});
  CommandResult pinned = Fetch({"-4", "--cacert", v6_ca, v6.Url("/bytes/1")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  using tessaro::origin::MakeContent;
  EXPECT_TRUE(r.out == MakeContent(1000, 1) + MakeContent(2000, 2) + MakeContent(3000, 3));
  // Checked after the -4 run too: a count of one shows that run sent no request to the IPv6
  // origin.
  EXPECT_EQ(v6.Requests().size(), 1u);
  EXPECT_EQ(origin_.Requests().size(), 2u);
  EXPECT_EQ(pinned.exit_code, 3) << pinned.err;
}

TEST_F(FetchOrigin, ServerThatNeverAnswersTimesOut) {
  CommandResult r = Fetch({"--timeout", "1", origin_.Url("/stall")});
  // 28 is curl's code for a timeout.
  EXPECT_EQ(r.exit_code, 28) << r.err;
  EXPECT_NE(r.err.find("EFI_TIMEOUT"), std::string::npos) << r.err;
}

}  // namespace
