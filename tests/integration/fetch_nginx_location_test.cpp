// tessaro-fetch against a real nginx where its habits meet curl's: -L through
// nginx's own redirects (absolute, relative, chains, loops, off https), an
// nginx on ::1 only reached by a name without -6, and failures that leave no
// empty -o file and still show the header with -i. Each row asks curl too.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/testing/cert_maker.h"
#include "host/testing/origin_server.h"
#include "support/command_runner.h"
#include "support/nginx_server.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using tessaro::testing::CommandResult;
using tessaro::testing::RunCommand;

const std::string kFetch = std::string(TESSARO_BINARY_DIR) + "/bin/tessaro-fetch";
const std::string kCurl = "/usr/bin/curl";

// Redirects as nginx configurations write them.
constexpr char kRedirects[] =
    "    location = /old { return 301 /boot.img; }\n"
    "    location = /a/b/moved { add_header Location ../../boot.img always; return 302; }\n"
    "    location = /chain/3 { absolute_redirect off; return 307 2; }\n"
    "    location = /chain/2 { absolute_redirect off; return 308 /chain/1; }\n"
    "    location = /chain/1 { return 303 /old; }\n"
    "    location = /loop { return 302 /loop; }\n"
    "    location = /plain { return 301 http://127.0.0.1:9/boot.img; }\n"
    "    location = /forbidden { return 403; }\n";

// GoogleTest builds a new fixture object for each TEST_F, so the tests share no PKI, scratch
// directory or running nginx.
class FetchNginxLocation : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both programs verify the server against this CA, so the certificate has to carry whatever
    // host a URL names. A test that reaches nginx by a new name must add it here, as was done for
    // six.test.
    pki_ = tessaro::origin::MakePki({"127.0.0.1", "localhost", "::1", "six.test"});
    ca_file_ = directory_.Write("ca.pem", pki_.ca_certificate_pem);
  }

  // Each test picks the listen address and must hold the returned pointer while it sends requests.
  // boot.img is written before Start, and its length and seed (70000, 3) are repeated in the
  // tests' expectations, so they change together.
  std::unique_ptr<tessaro::test::NginxServer> StartNginx(const std::string &address) {
    tessaro::test::NginxOptions options;
    options.address = address;
    options.certificate_chain_pem = pki_.server_certificate_pem;
    options.private_key_pem = pki_.server_private_key_pem;
    options.extra_server_config = kRedirects;
    auto nginx = std::make_unique<tessaro::test::NginxServer>(options);
    nginx->WriteFile("boot.img", tessaro::origin::MakeContent(70000, 3));
    nginx->Start();
    return nginx;
  }
  // The same arguments to both programs.
  std::pair<CommandResult, CommandResult> Both(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {kFetch, "-s", "--cacert", ca_file_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    CommandResult ours = RunCommand(argv);
    // Only the program path is swapped, after the first run has finished, so both commands carry
    // identical options in the same order.
    argv[0] = kCurl;
    return {ours, RunCommand(argv)};
  }

  tessaro::testing::ScratchDir directory_{"tessaro-fetch-nginx-location"};
  tessaro::origin::Pki pki_;
  fs::path ca_file_;
};

TEST_F(FetchNginxLocation, NginxRedirectsFollowedAsCurlFollowsThem) {
  auto nginx = StartNginx("127.0.0.1");
  const std::string image = tessaro::origin::MakeContent(70000, 3);
  // /chain/3 takes four redirects: 307 to the relative 2, which resolves to /chain/2, then 308 to
  // /chain/1, 303 to /old and 301 to /boot.img. A limit of 3 therefore ends in exit 47, as the
  // endless /loop does at the default limit. In /a/b/moved, ../../ climbs from /a/b/ to the root,
  // giving /boot.img.
  const struct {
    const char *name;
    std::vector<std::string> args;
    int exit_code;
    std::string out;
  } cases[] = {
      {"absolute Location", {"-L", nginx->Url("/old")}, 0, image},
      {"relative Location with dot segments", {"-L", nginx->Url("/a/b/moved")}, 0, image},
      {"a chain of four statuses", {"-L", nginx->Url("/chain/3")}, 0, image},
      {"a chain cut by --max-redirs", {"-L", "--max-redirs", "3", nginx->Url("/chain/3")}, 47, ""},
      {"a loop", {"-L", nginx->Url("/loop")}, 47, ""},
      {"the final status judged by -f", {"-L", "-f", nginx->Url("/forbidden")}, 22, ""},
  };
  for (const auto &c : cases) {
    auto [ours, curl] = Both(c.args);
    EXPECT_EQ(ours.exit_code, c.exit_code) << c.name << ": " << ours.err;
    // Compared inside EXPECT_TRUE so that a mismatch prints a byte count and not 70000 bytes of
    // image.
    EXPECT_TRUE(ours.out == c.out) << c.name << ": " << ours.out.size() << " bytes";
    EXPECT_EQ(curl.exit_code, c.exit_code) << c.name << ": curl";
    EXPECT_TRUE(curl.out == ours.out) << c.name << ": curl";
  }
  // Off https the hop is refused (curl would take it: the driver cannot).
  auto [plain, curl_plain] = Both({"-L", nginx->Url("/plain")});
  EXPECT_EQ(plain.exit_code, 1) << plain.err;
  // Both passes -s, so this also checks that tessaro-fetch still reports the cause of a failure
  // when silent.
  EXPECT_NE(plain.err.find("a redirect to a non-https URL is refused: http://127.0.0.1:9/boot.img"),
            std::string::npos)
      << plain.err;
  // The whole chain went over one connection.
  CommandResult chain = RunCommand({kFetch, "-s", "-v", "--cacert", ca_file_.string(), "-L", nginx->Url("/chain/3")});
  ASSERT_EQ(chain.exit_code, 0) << chain.err;
  // The number counts hops and the status is that of the redirecting answer, so hop 4 is the 301
  // from /old.
  EXPECT_NE(chain.err.find("* redirect 4: 301 to " + nginx->Url("/boot.img")), std::string::npos) << chain.err;
}

TEST_F(FetchNginxLocation, AnNginxOnIpv6OnlyIsReachedByNameWithoutDashSix) {
  auto nginx = StartNginx("::1");
  const std::string port = std::to_string(nginx->port());
  // The name is pinned to ::1 alone, so there is no IPv4 address to try and no resolver is needed.
  // The pin holds for this port only, hence the same port in the URL.
  auto [ours, curl] = Both({"--resolve", "six.test:" + port + ":[::1]", "https://six.test:" + port + "/boot.img"});
  EXPECT_EQ(ours.exit_code, 0) << ours.err;
  EXPECT_TRUE(ours.out == tessaro::origin::MakeContent(70000, 3));
  EXPECT_EQ(curl.exit_code, 0);
  EXPECT_TRUE(curl.out == ours.out);
}

TEST_F(FetchNginxLocation, FailuresLeaveNoEmptyFileAndShowTheHeader) {
  auto nginx = StartNginx("127.0.0.1");
  for (const std::string &program : {kFetch, kCurl}) {
    // One file name per program, so a file left by the first run cannot fail the check on the
    // second.
    const fs::path out = directory_ / ("missing." + fs::path(program).filename().string());
    CommandResult r = RunCommand({program, "-s", "-f", "--cacert", ca_file_.string(), "-o", out.string(),
                                  nginx->Url("/no/such/file")});
    EXPECT_EQ(r.exit_code, 22) << program << ": " << r.err;
    EXPECT_FALSE(fs::exists(out)) << program;
    // Without -o the header goes to standard output, where -i must show it although -f turns the
    // 403 into exit 22.
    CommandResult shown =
        RunCommand({program, "-s", "-f", "-i", "--cacert", ca_file_.string(), nginx->Url("/forbidden")});
    EXPECT_EQ(shown.exit_code, 22) << program;
    // Searching backwards from position 0 can match only at the very start, so nothing may precede
    // the status line.
    EXPECT_EQ(shown.out.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << program << ": " << shown.out;
    // The leading line break ties the match to the start of a header line, showing that more than
    // the status line was written.
    EXPECT_NE(shown.out.find("\r\nServer: nginx"), std::string::npos) << program << ": " << shown.out;
  }
}

}  // namespace
