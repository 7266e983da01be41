// tessaro-fetch -L against the test origin: chains of relative references,
// the method and body after each redirect status, --max-redirs, a redirect
// off https refused, a hop to another server on the same child, and curl
// agreeing where the answers are the same bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/testing/origin_server.h"
#include "support/command_runner.h"
#include "support/origin_fetch_test.h"

namespace {

namespace fs = std::filesystem;
using tessaro::origin::MakeContent;
using tessaro::testing::CommandResult;

const std::string kFetch = std::string(TESSARO_BINARY_DIR) + "/bin/tessaro-fetch";
const std::string kCurl = "/usr/bin/curl";

std::size_t Count(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class FetchLocation : public tessaro::testing::OriginFetchTest {};

TEST_F(FetchLocation, AChainOfRelativeReferencesIsFollowedOnOneConnection) {
  for (const char *code : {"301", "302", "303", "307", "308"}) {
    origin_.ClearRecords();
    CommandResult r = Fetch({"-v", "-L", origin_.Url(std::string("/chain/3?code=") + code)});
    ASSERT_EQ(r.exit_code, 0) << code << ": " << r.err;
    EXPECT_EQ(r.out, "chain end\n") << code;
    EXPECT_EQ(Count(r.err, "* redirect "), 3u) << r.err;
    EXPECT_NE(r.err.find(std::string("* redirect 3: ") + code + " to " + origin_.Url("/chain/0?code=") + code),
              std::string::npos)
        << r.err;
    auto requests = origin_.Requests();
    ASSERT_EQ(requests.size(), 4u) << code;
    EXPECT_EQ(requests[3].target, std::string("/chain/0?code=") + code);
    EXPECT_EQ(origin_.Connections().size(), 1u) << code;
  }
}

TEST_F(FetchLocation, MethodAndBodyAfterEachStatusAsCurl) {
  // Each row: the status and the first request's options; the method the
  // second request carries and whether it carries the body; whether curl
  // is asked the same. (curl keeps an -X PUT on a 301 or 302 but sends it
  // without its body; RFC 9110 lets only a POST change, so the PUT keeps
  // its body here.)
  const struct {
    const char *status;
    std::vector<std::string> options;
    const char *method;
    bool body;
    bool as_curl;
  } cases[] = {
      {"303", {"-d", "boot=1"}, "GET", false, true},
      {"301", {"-d", "boot=1"}, "GET", false, true},
      {"302", {"-d", "boot=1"}, "GET", false, true},
      {"307", {"-d", "boot=1"}, "POST", true, true},
      {"308", {"-d", "boot=1"}, "POST", true, true},
      {"302", {"-X", "PUT", "-d", "boot=1"}, "PUT", true, false},
      {"301", {"-X", "PUT", "-d", "boot=1"}, "PUT", true, false},
      {"308", {"-X", "PUT", "-d", "boot=1"}, "PUT", true, true},
      {"307", {"-X", "DELETE"}, "DELETE", false, true},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-L", origin_.Url(std::string("/redirect/") + c.status + "?to=/echo")});
    for (const std::string &program : {kFetch, kCurl}) {
      if (program == kCurl && !c.as_curl) continue;
      origin_.ClearRecords();
      CommandResult r = Run(program, args);
      ASSERT_EQ(r.exit_code, 0) << program << " " << c.status << ": " << r.err;
      auto requests = origin_.Requests();
      ASSERT_EQ(requests.size(), 2u) << program << " " << c.status;
      EXPECT_EQ(requests[1].method, c.method) << program << " " << c.status;
      const std::string &second = requests[1].bytes;
      const bool has_body = second.size() >= 6 && second.substr(second.size() - 6) == "boot=1";
      EXPECT_EQ(has_body, c.body) << program << " " << c.status << ": " << second;
      EXPECT_EQ(second.find("Content-Length") != std::string::npos, c.body) << program << ": " << second;
    }
  }
}

TEST_F(FetchLocation, LimitsRefusalsAndStatusesNotFollowed) {
  const struct {
    const char *name;
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    const char *err_mentions;
    bool curl_agrees;  // curl gives the same exit code and output
  } cases[] = {
      {"max-redirs reached", {"-L", "--max-redirs", "2", origin_.Url("/chain/3")}, 47, "",
       "too many redirects", true},
      {"max-redirs enough", {"-L", "--max-redirs", "3", origin_.Url("/chain/3")}, 0, "chain end\n", "", true},
      {"no limit", {"-L", "--max-redirs", "-1", origin_.Url("/chain/60")}, 0, "chain end\n", "", true},
      {"default limit of 50", {"-L", origin_.Url("/chain/51")}, 47, "", "maximum 50", true},
      {"to plain http", {"-L", origin_.Url("/redirect/302?to=http://127.0.0.1:9/boot.efi")}, 1, "",
       "a redirect to a non-https URL is refused: http://127.0.0.1:9/boot.efi", false},
      {"not followed without -L", {origin_.Url("/redirect/302?to=/bytes/10")}, 0, "302 Found\n", "", true},
      // curl follows a 300 with a Location too; only the five redirects are.
      {"300 is not followed", {"-L", origin_.Url("/redirect/300?to=/bytes/10")}, 0, "300 Status\n", "", false},
      {"-f judges the final status", {"-L", "-f", origin_.Url("/redirect/302?to=/status/404")}, 22, "",
       "404 Not Found", true},
      {"-i shows every hop", {"-L", "-i", origin_.Url("/redirect/301?to=/bytes/3?seed=2")}, 0, "", "", false},
  };
  for (const auto &c : cases) {
    CommandResult r = Fetch(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.err;
    if (std::string(c.name) == "-i shows every hop") {
      EXPECT_EQ(r.out.find("HTTP/1.1 301 Moved Permanently\r\n"), 0u) << r.out;
      EXPECT_NE(r.out.find("\r\n\r\nHTTP/1.1 200 OK\r\n"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.substr(r.out.size() - 3), MakeContent(3, 2)) << c.name;
      EXPECT_EQ(r.out.find("301 Moved Permanently\n"), std::string::npos) << "a followed redirect's body";
    } else {
      EXPECT_EQ(r.out, c.out) << c.name;
    }
    EXPECT_NE(r.err.find(c.err_mentions), std::string::npos) << c.name << ": " << r.err;
    if (c.curl_agrees) {
      CommandResult curl = Run(kCurl, c.args);
      EXPECT_EQ(curl.exit_code, r.exit_code) << c.name << ": curl " << curl.err;
      EXPECT_EQ(curl.out, r.out) << c.name;
    }
  }
}

TEST_F(FetchLocation, AHopToAnotherServerReconnectsAndLeavesCredentialsBehind) {
  tessaro::origin::OriginServer other;
  other.Start();
  // Both CAs in one file: curl reads only the last --cacert.
  const fs::path both_ca = directory_ / "both.pem";
  std::ofstream(both_ca) << origin_.pki().ca_certificate_pem << other.pki().ca_certificate_pem;
  const std::string there =
      other.Url("/redirect/307?to=/redirect/307?to=" + origin_.Url("/bytes/700?seed=9"));
  for (const std::string &program : {kFetch, kCurl}) {
    origin_.ClearRecords();
    other.ClearRecords();
    CommandResult r = Run(program, {"--cacert", both_ca.string(), "-L", "-H", "Authorization: Bearer boot",
                                    origin_.Url("/redirect/302?to=/redirect/302?to=" + there)});
    ASSERT_EQ(r.exit_code, 0) << program << ": " << r.err;
    EXPECT_TRUE(r.out == MakeContent(700, 9)) << program;
    // Here twice, there twice, here again: one child, a connection for each
    // change of server. The credentials go to the first server only.
    auto here = origin_.Requests();
    auto away = other.Requests();
    ASSERT_EQ(here.size(), 3u) << program;
    ASSERT_EQ(away.size(), 2u) << program;
    for (const auto &request : here) {
      EXPECT_NE(request.bytes.find("Authorization: Bearer boot"), std::string::npos) << program << request.bytes;
    }
    for (const auto &request : away) {
      EXPECT_EQ(request.bytes.find("Authorization"), std::string::npos) << program << ": " << request.bytes;
      EXPECT_NE(request.bytes.find("Host: " + other.Authority() + "\r\n"), std::string::npos) << request.bytes;
    }
    if (program == kFetch) {
      EXPECT_EQ(origin_.Connections().size(), 2u);
      EXPECT_EQ(other.Connections().size(), 1u);
    }
  }
}

}  // namespace
