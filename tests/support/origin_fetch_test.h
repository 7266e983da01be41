// A test of the command-line client (and curl beside it) against the test
// origin on loopback: the origin started with its own throw-away PKI, a
// scratch folder holding that PKI's CA as ca.pem, and runs of a program
// that trust it.
//
//   class MyTest : public tessaro::testing::OriginFetchTest {};
//   TEST_F(MyTest, Get) {
//     CommandResult r = Fetch({origin_.Url("/bytes/10")});
//     ...
//   }
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/testing/origin_server.h"
#include "support/command_runner.h"
#include "support/scratch_dir.h"

namespace tessaro::testing {

class OriginFetchTest : public ::testing::Test {
 protected:
  // An origin with options of the test's own (the names its certificate
  // carries, say).
  explicit OriginFetchTest(origin::OriginOptions options = {}) : origin_(std::move(options)) {}

  void SetUp() override {
    origin_.Start();
    ca_file_ = directory_.Write("ca.pem", origin_.pki().ca_certificate_pem);
  }
  void TearDown() override { origin_.Stop(); }

  // `program -s --cacert ca.pem` and then Args.
  CommandResult Run(const std::string &program, std::vector<std::string> args) const {
    std::vector<std::string> argv = {program, "-s", "--cacert", ca_file_};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv);
  }
  // The same for this build's tessaro-fetch.
  CommandResult Fetch(std::vector<std::string> args) const {
    return Run(std::string(TESSARO_BINARY_DIR) + "/bin/tessaro-fetch", std::move(args));
  }
  // A URL of the origin under another host name (one a test resolves).
  std::string HostUrl(const std::string &host, const std::string &path) const {
    return "https://" + host + ":" + std::to_string(origin_.port()) + path;
  }

  origin::OriginServer origin_;
  ScratchDir directory_{"tessaro-fetch"};
  std::string ca_file_;
};

}  // namespace tessaro::testing
