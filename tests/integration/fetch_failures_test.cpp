// tessaro-fetch when a transfer fails: the next URL is still fetched on the
// same HTTP child (as curl does), the exit code is the last transfer's,
// --fail-early stops at the first failure, an -o file is left only when
// body bytes arrived, -i writes what arrived, and each failure names its
// cause (a handshake the server ends without an alert, a TLS alert after
// the handshake, a reply that is not HTTP, an answer before the upload
// ended).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/testing/origin_server.h"
#include "support/command_runner.h"
#include "support/loopback_server.h"
#include "support/origin_fetch_test.h"

namespace {

namespace fs = std::filesystem;
using tessaro::origin::MakeContent;
using tessaro::testing::CommandResult;
using tessaro::testing::ReadFileBytes;
using tessaro::testing::RunCommand;

class FetchFailures : public tessaro::testing::OriginFetchTest {};

TEST_F(FetchFailures, AFailedUrlIsReportedAndTheNextIsStillFetched) {
  // Each row: the URLs in order, options, the exit code (the last
  // transfer's), the body bytes on standard output, the lines on standard
  // error, and the requests the origin received.
  const std::string good = origin_.Url("/bytes/3000?seed=5");
  const std::string missing = origin_.Url("/status/404");
  const struct {
    const char *name;
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::vector<std::string> err_mentions;
    std::size_t requests;
  } cases[] = {
      {"status then good", {"-f", missing, good}, 0, MakeContent(3000, 5), {"404 Not Found"}, 2},
      {"good then status", {"-f", good, missing}, 22, MakeContent(3000, 5), {"404 Not Found"}, 2},
      {"fail-early stops", {"-f", "--fail-early", missing, good}, 22, "", {"404 Not Found"}, 1},
      {"fail-early after a success", {"-f", "--fail-early", good, missing, good}, 22, MakeContent(3000, 5),
       {"404 Not Found"}, 2},
      {"malformed URL between", {good, "https:///nohost", good}, 0, MakeContent(3000, 5) + MakeContent(3000, 5),
       {"malformed URL https:///nohost"}, 2},
      {"not https, last", {good, "http://127.0.0.1:1/x"}, 1, MakeContent(3000, 5), {"not an https URL"}, 1},
      {"two failures, both reported", {"-f", missing, "http://127.0.0.1:1/x", good}, 0, MakeContent(3000, 5),
       {"404 Not Found", "not an https URL"}, 2},
      {"pipelined, the failure in the middle", {"-f", "--pipeline", good, missing, good}, 0,
       MakeContent(3000, 5) + MakeContent(3000, 5), {"404 Not Found"}, 3},
  };
  for (const auto &c : cases) {
    origin_.ClearRecords();
    CommandResult r = Fetch(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.err;
    EXPECT_TRUE(r.out == c.out) << c.name << ": " << r.out.size() << " bytes";
    for (const std::string &mention : c.err_mentions) {
      EXPECT_NE(r.err.find(mention), std::string::npos) << c.name << ": " << r.err;
    }
    EXPECT_EQ(origin_.Requests().size(), c.requests) << c.name;
    // One HTTP child, one connection: the failures above leave it usable.
    EXPECT_LE(origin_.Connections().size(), 1u) << c.name;
  }
}

TEST_F(FetchFailures, AnOutputFileIsLeftOnlyWhenBodyBytesArrived) {
  const struct {
    const char *name;
    std::vector<std::string> options;
    std::string target;
    int exit_code;
    bool file_left;
    std::string content;
    const char *mention;
  } cases[] = {
      {"status refused by -f", {"-f"}, "/status/404", 22, false, "", "404"},
      {"stalled before the header", {"--timeout", "1"}, "/stall", 28, false, "", "EFI_TIMEOUT"},
      {"cut after 5000 bytes", {}, "/bytes/100000?truncate=5000&seed=3", 56, true, MakeContent(5000, 3),
       "the 5000 bytes that arrived are kept in "},
      {"an empty body is still a file", {}, "/bytes/0", 0, true, "", ""},
  };
  for (const auto &c : cases) {
    const fs::path out = directory_ / "out.bin";
    fs::remove(out);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-o", out.string(), origin_.Url(c.target)});
    CommandResult r = Fetch(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.err;
    EXPECT_EQ(fs::exists(out), c.file_left) << c.name;
    if (c.file_left) {
      EXPECT_TRUE(ReadFileBytes(out) == c.content) << c.name;
    }
    EXPECT_NE(r.err.find(c.mention), std::string::npos) << c.name << ": " << r.err;
  }
}

TEST_F(FetchFailures, WhatArrivedIsWrittenWhenTheStatusOrTheBodyFails) {
  // Each row: the options and target, the exit code, the header block's
  // first line (nullptr: no header written), how many body bytes follow
  // it, and whether curl writes the same bytes with the same exit code.
  const struct {
    const char *name;
    std::vector<std::string> options;
    std::string target;
    int exit_code;
    const char *status_line;
    std::size_t body_bytes;
    bool as_curl;
  } cases[] = {
      // The status decides before the framing: a 401 whose body would run
      // to the close is refused by -f all the same.
      {"-f before framing", {"-f"}, "/status/401?framing=close", 22, nullptr, 0, true},
      {"-f -i writes the header", {"-f", "-i"}, "/status/401?framing=close", 22, "HTTP/1.1 401 Unauthorized\r\n", 0,
       true},
      {"-f -i, framed", {"-f", "-i"}, "/status/403", 22, "HTTP/1.1 403 Forbidden\r\n", 0, true},
      // curl says 18 for a body cut short; the bytes are the same.
      {"-i, body cut", {"-i"}, "/bytes/100000?truncate=5000&seed=2", 56, "HTTP/1.1 200 OK\r\n", 5000, false},
      {"-i, body reset", {"-i"}, "/bytes/100000?reset=7000&seed=2", 56, "HTTP/1.1 200 OK\r\n", 7000, false},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back(origin_.Url(c.target));
    CommandResult r = Fetch(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.err;
    if (c.status_line == nullptr) {
      EXPECT_EQ(r.out, "") << c.name;
    } else {
      EXPECT_EQ(r.out.rfind(c.status_line, 0), 0u) << c.name << ": " << r.out.substr(0, 200);
      const std::size_t end = r.out.find("\r\n\r\n");
      ASSERT_NE(end, std::string::npos) << c.name;
      EXPECT_EQ(r.out.size() - end - 4, c.body_bytes) << c.name;
      if (c.body_bytes > 0) {
        EXPECT_TRUE(r.out.substr(end + 4) == MakeContent(c.body_bytes, 2)) << c.name;
      }
    }
    if (c.as_curl) {
      std::vector<std::string> argv = {"/usr/bin/curl", "-s", "--cacert", ca_file_};
      argv.insert(argv.end(), args.begin(), args.end());
      CommandResult curl = RunCommand(argv);
      EXPECT_EQ(curl.exit_code, r.exit_code) << c.name << ": curl";
      EXPECT_EQ(curl.out, r.out) << c.name << ": curl";
    }
  }
}

TEST_F(FetchFailures, AHandshakeTheServerEndsWithoutAnAlertIsATlsFailure) {
  // The server reads the ClientHello and goes: a FIN, or a reset. A port
  // where nothing listens stays a connect failure.
  using tessaro::testing::LoopbackServer;
  for (bool reset : {false, true}) {
    LoopbackServer server(false, [reset](int fd) {
      LoopbackServer::ReadExactly(fd, 5);  // the ClientHello's record header
      if (reset) LoopbackServer::ResetOnClose(fd);
    }, 2);
    const std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/boot.efi";
    CommandResult r = Fetch({url});
    EXPECT_EQ(r.exit_code, 35) << r.err;
    EXPECT_NE(r.err.find("the server closed the connection during the TLS handshake"), std::string::npos) << r.err;
    CommandResult curl = RunCommand({"/usr/bin/curl", "-s", "--cacert", ca_file_, url});
    EXPECT_EQ(curl.exit_code, 35) << "curl";
  }
  const tessaro::testing::RefusingPort closed(false);
  CommandResult refused = Fetch({"https://127.0.0.1:" + std::to_string(closed.Port()) + "/boot.efi"});
  EXPECT_EQ(refused.exit_code, 7) << refused.err;
  EXPECT_NE(refused.err.find("could not connect"), std::string::npos) << refused.err;
}

TEST_F(FetchFailures, AnAlertAfterTheHandshakeIsNamedWithWhatItMeans) {
  // TLS 1.3: the client's handshake ends before the server has checked it,
  // so "certificate required" comes where the response was awaited.
  tessaro::origin::OriginOptions options;
  options.require_client_certificate = true;
  tessaro::origin::OriginServer strict(options);
  strict.Start();
  const fs::path strict_ca = directory_ / "strict.pem";
  std::ofstream(strict_ca) << strict.pki().ca_certificate_pem;
  // The alert of the first URL is not blamed on the second.
  CommandResult r = Fetch({"--cacert", strict_ca.string(), strict.Url("/bytes/10"),
                           "https://127.0.0.1:" + std::to_string(origin_.port()) + "/status/404", "-f"});
  const std::size_t first_line = r.err.find('\n');
  ASSERT_NE(first_line, std::string::npos) << r.err;
  const std::string first = r.err.substr(0, first_line);
  EXPECT_NE(first.find(strict.Url("/bytes/10")), std::string::npos) << first;
  EXPECT_NE(first.find("alert certificate required: the server requires a client certificate"), std::string::npos)
      << first;
  EXPECT_EQ(r.err.find("alert", first_line), std::string::npos) << r.err;
  EXPECT_EQ(r.exit_code, 22) << r.err;
  CommandResult alone = Fetch({"--cacert", strict_ca.string(), strict.Url("/bytes/10")});
  EXPECT_TRUE(alone.exit_code == 56 || alone.exit_code == 55) << alone.err;
  EXPECT_NE(alone.err.find("certificate required"), std::string::npos) << alone.err;
}

TEST_F(FetchFailures, AReplyThatIsNotHttpSaysSo) {
  CommandResult r = Fetch({origin_.Url("/not-http")});
  EXPECT_EQ(r.exit_code, 56) << r.err;
  EXPECT_NE(r.err.find("the server's reply is not an HTTP/1.x response"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  // A server that sends no answer at all is not called that (TLS 1.3
  // session tickets are records too, but no application data).
  CommandResult silent = Fetch({"--timeout", "1", origin_.Url("/stall")});
  EXPECT_EQ(silent.exit_code, 28) << silent.err;
  EXPECT_EQ(silent.err.find("not an HTTP/1.x response"), std::string::npos) << silent.err;
}

TEST_F(FetchFailures, AnAnswerBeforeTheUploadEndedIsShownOrNamed) {
  const fs::path upload = directory_ / "upload.bin";
  std::ofstream(upload, std::ios::binary) << MakeContent(300 * 1024, 8);
  // The server answers 413 at the header and reads the rest away: the
  // upload ends, and the answer is the transfer's (as curl shows it).
  for (bool fail : {false, true}) {
    std::vector<std::string> args = {"--data-binary", "@" + upload.string(), origin_.Url("/refuse-upload")};
    if (fail) args.insert(args.begin(), "-f");
    CommandResult r = Fetch(args);
    EXPECT_EQ(r.exit_code, fail ? 22 : 0) << r.err;
    EXPECT_EQ(r.out, fail ? "" : "413 Content Too Large\n");
  }
  // It answers and resets: whether the answer is read before the reset is
  // the network's timing; either it is shown, or the failure says what
  // happened to the upload.
  CommandResult r = Fetch({"--data-binary", "@" + upload.string(), origin_.Url("/refuse-upload?reset=1")});
  if (r.exit_code == 0) {
    EXPECT_EQ(r.out, "413 Content Too Large\n");
  } else {
    EXPECT_EQ(r.exit_code, 55) << r.err;
    EXPECT_NE(r.err.find("the server answered or closed the connection before the upload ended"),
              std::string::npos)
        << r.err;
  }
}

}  // namespace
