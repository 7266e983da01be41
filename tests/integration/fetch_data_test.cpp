// tessaro-fetch's request bodies against the test origin's /echo, side by
// side with curl: -d @FILE without the file's line ends, --data-binary with
// every byte, --data-raw with '@' as a byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/testing/origin_server.h"
#include "support/command_runner.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using tessaro::testing::CommandResult;
using tessaro::testing::RunCommand;

const std::string kFetch = std::string(TESSARO_BINARY_DIR) + "/bin/tessaro-fetch";
const std::string kCurl = "/usr/bin/curl";

// The body /echo received: what follows the request's header block.
std::string EchoedBody(const std::string &echo) {
  std::size_t end = echo.find("\r\n\r\n");
  return end == std::string::npos ? "(no header block)" : echo.substr(end + 4);
}

TEST(FetchData, BodiesAreTheBytesCurlSends) {
  tessaro::origin::OriginServer origin;
  origin.Start();
  const tessaro::testing::ScratchDir directory("tessaro-fetch-data");
  const fs::path ca = directory.Write("ca.pem", origin.pki().ca_certificate_pem);
  // A text file with both kinds of line end, and one with bytes no text
  // has (curl stops -d at a NUL: that is not a habit worth copying).
  const fs::path text = directory / "form.txt";
  std::ofstream(text, std::ios::binary) << "first=1\r\nsecond=2\nthird=3\n";
  const fs::path binary = directory / "image.bin";
  const std::string bytes = std::string("\0\x01\xff\r\nMZ\x90\n", 9);
  std::ofstream(binary, std::ios::binary) << bytes;

  const struct {
    const char *name;
    std::vector<std::string> args;
    std::string body;
  } cases[] = {
      {"-d @FILE", {"-d", "@" + text.string()}, "first=1second=2third=3"},
      {"--data-binary @FILE, text", {"--data-binary", "@" + text.string()}, "first=1\r\nsecond=2\nthird=3\n"},
      {"--data-binary @FILE, binary", {"--data-binary", "@" + binary.string()}, bytes},
      {"--data-raw @FILE", {"--data-raw", "@" + text.string()}, "@" + text.string()},
      {"-d twice", {"-d", "a=1", "-d", "@" + text.string()}, "a=1&first=1second=2third=3"},
  };
  for (const auto &c : cases) {
    for (const std::string &program : {kFetch, kCurl}) {
      std::vector<std::string> argv = {program, "-s", "--cacert", ca.string()};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      argv.push_back(origin.Url("/echo"));
      CommandResult r = RunCommand(argv);
      ASSERT_EQ(r.exit_code, 0) << program << " " << c.name << ": " << r.err;
      EXPECT_EQ(r.out.rfind("POST /echo HTTP/1.1\r\n", 0), 0u) << program << " " << c.name;
      EXPECT_TRUE(EchoedBody(r.out) == c.body) << program << " " << c.name << ": " << EchoedBody(r.out);
      EXPECT_NE(r.out.find("Content-Length: " + std::to_string(c.body.size()) + "\r\n"), std::string::npos)
          << program << " " << c.name;
    }
  }
}

}  // namespace
