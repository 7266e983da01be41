// tessaro-fetch with several URLs, over loopback against the test origin:
// every connection is verified for the host of the URL it serves, whatever
// came before on the same HTTP child, and a server that closes after each
// response costs nothing but a new connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/testing/origin_server.h"
#include "support/origin_fetch_test.h"

namespace {

using tessaro::testing::CommandResult;

tessaro::origin::OriginOptions OtherTestOnly() {
  // The certificate names other.test alone; origin.test resolves to the
  // same server.
  tessaro::origin::OriginOptions options;
  options.host_names = {"other.test"};
  return options;
}

class FetchConnections : public tessaro::testing::OriginFetchTest {
 protected:
  FetchConnections() : OriginFetchTest(OtherTestOnly()) {}

  std::string Url(const std::string &host, const std::string &path) const { return HostUrl(host, path); }
  CommandResult Fetch(const std::vector<std::string> &urls) const {
    const std::string port = std::to_string(origin_.port());
    std::vector<std::string> args = {"--resolve", "other.test:" + port + ":127.0.0.1", "--resolve",
                                     "origin.test:" + port + ":127.0.0.1"};
    args.insert(args.end(), urls.begin(), urls.end());
    return OriginFetchTest::Fetch(args);
  }
  std::vector<std::string> Targets() const {
    std::vector<std::string> targets;
    for (const auto &request : origin_.Requests()) targets.push_back(request.target);
    return targets;
  }
  std::vector<std::string> ServerNames() const {
    std::vector<std::string> names;
    for (const auto &connection : origin_.Connections()) names.push_back(connection.server_name);
    return names;
  }
};

// The second URL names a host the certificate does not carry: it is refused
// as curl refuses it (exit 60, the last transfer's), and the server never
// sees its request.
TEST_F(FetchConnections, ACertificateForTheFirstHostIsNotAcceptedForTheSecond) {
  CommandResult r = Fetch({Url("other.test", "/bytes/100?seed=1"), Url("origin.test", "/bytes/100?seed=2")});
  EXPECT_EQ(r.exit_code, 60) << r.err;
  EXPECT_TRUE(r.out == tessaro::origin::MakeContent(100, 1));
  EXPECT_NE(r.err.find("peer certificate not trusted " + Url("origin.test", "/bytes/100?seed=2")),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Targets(), std::vector<std::string>{"/bytes/100?seed=1"});
  // The connection that carried the first URL offered its host's name (the
  // origin records a failed handshake, without a name, in its own time).
  const std::vector<std::string> names = ServerNames();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "other.test");
}

// The other way round: the refused first URL leaves nothing that the second
// would take as set up, and the second is verified for its own host.
TEST_F(FetchConnections, ARefusedFirstHostLeavesTheSecondItsOwnVerification) {
  CommandResult r = Fetch({Url("origin.test", "/bytes/100?seed=1"), Url("other.test", "/bytes/100?seed=2")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out == tessaro::origin::MakeContent(100, 2));
  EXPECT_NE(r.err.find("peer certificate not trusted " + Url("origin.test", "/bytes/100?seed=1")),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Targets(), std::vector<std::string>{"/bytes/100?seed=2"});
  // The connection that carried the second URL offered its own host's name.
  const std::vector<std::string> names = ServerNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "other.test"), 1);
}

// A server that answers with Connection: close and closes after each
// response: every URL arrives, each on a connection of its own.
TEST_F(FetchConnections, AServerThatClosesAfterEachResponseCostsANewConnectionEach) {
  CommandResult r = Fetch({Url("other.test", "/bytes/3000?seed=1&close=1"), Url("other.test", "/bytes/3000?seed=2&close=1"),
                           Url("other.test", "/bytes/3000?seed=3")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out == tessaro::origin::MakeContent(3000, 1) + tessaro::origin::MakeContent(3000, 2) +
                           tessaro::origin::MakeContent(3000, 3));
  EXPECT_EQ(r.err, "");
  const auto requests = origin_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[0].connection, requests[1].connection);
  EXPECT_NE(requests[1].connection, requests[2].connection);
}

}  // namespace
