// tessaro-fetch and the two IP versions without -4 or -6: a name that has
// only IPv6 addresses, or whose IPv4 connection fails, is tried over IPv6 on
// the same child reconfigured (and back), as curl tries both; -4 and -6
// keep to their family.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/testing/origin_server.h"
#include "support/command_runner.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using tessaro::origin::MakeContent;
using tessaro::testing::CommandResult;
using tessaro::testing::RunCommand;

const std::string kFetch = std::string(TESSARO_BINARY_DIR) + "/bin/tessaro-fetch";
const std::string kCurl = "/usr/bin/curl";

TEST(FetchFamilies, ANameIsTriedOverTheOtherVersionWhenOneFails) {
  tessaro::origin::OriginOptions v6_options;
  v6_options.address = "::1";
  v6_options.host_names = {"six.test", "both.test"};
  tessaro::origin::OriginServer six(v6_options);
  six.Start();
  tessaro::origin::OriginServer four;
  four.Start();
  const tessaro::testing::ScratchDir directory("tessaro-fetch-families");
  const fs::path ca = directory.Write("ca.pem", six.pki().ca_certificate_pem + four.pki().ca_certificate_pem);

  const std::string p6 = std::to_string(six.port());
  const std::string p4 = std::to_string(four.port());
  // Nothing listens on 127.0.0.1 at the IPv6 origin's port (the kernel gave
  // it for ::1 only), so both.test's IPv4 address refuses the connection.
  const std::vector<std::string> pins = {
      "--resolve", "six.test:" + p6 + ":[::1]", "--resolve", "both.test:" + p6 + ":127.0.0.1,[::1]",
      "--resolve", "localhost:" + p4 + ":127.0.0.1"};
  const std::string six_url = "https://six.test:" + p6 + "/bytes/2000?seed=6";
  const std::string both_url = "https://both.test:" + p6 + "/bytes/2000?seed=6";
  const std::string four_url = "https://localhost:" + p4 + "/bytes/3000?seed=4";
  const struct {
    const char *name;
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    bool curl_agrees;
  } cases[] = {
      {"only IPv6 addresses", {six_url}, 0, MakeContent(2000, 6), true},
      {"IPv4 refused, IPv6 answers", {both_url}, 0, MakeContent(2000, 6), true},
      {"over IPv6 and back to IPv4", {six_url, four_url, six_url}, 0,
       MakeContent(2000, 6) + MakeContent(3000, 4) + MakeContent(2000, 6), true},
      // curl is not asked here: with no pinned IPv4 address it would look
      // the name up in the machine's resolver, past this machine.
      {"-4 keeps to IPv4", {"-4", six_url}, 6, "", false},
      // curl says 7 here: its pinned IPv4 address is there, but unusable.
      {"-6 keeps to IPv6", {"-6", four_url}, 6, "", false},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {"-s", "--cacert", ca.string()};
    args.insert(args.end(), pins.begin(), pins.end());
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<std::string> argv = {kFetch};
    argv.insert(argv.end(), args.begin(), args.end());
    CommandResult r = RunCommand(argv);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.err;
    EXPECT_TRUE(r.out == c.out) << c.name << ": " << r.out.size() << " bytes";
    if (c.curl_agrees) {
      argv[0] = kCurl;
      CommandResult curl = RunCommand(argv);
      EXPECT_EQ(curl.exit_code, c.exit_code) << c.name << ": curl " << curl.err;
      EXPECT_TRUE(curl.out == c.out) << c.name << ": curl";
    }
  }
  EXPECT_GE(six.Requests().size(), 4u);
}

}  // namespace
