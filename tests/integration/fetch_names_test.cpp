// tessaro-fetch and host names: a real dnsmasq on loopback named with
// --dns-server answers the driver's look-ups, --resolve pins a name without
// any server, and a name nobody knows is exit 6.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/testing/origin_server.h"
#include "support/dnsmasq.h"
#include "support/origin_fetch_test.h"

namespace {

using tessaro::testing::CommandResult;

tessaro::origin::OriginOptions BootAndPinnedNames() {
  tessaro::origin::OriginOptions options;
  options.host_names = {"boot.test", "pinned.example"};
  return options;
}

class FetchNames : public tessaro::testing::OriginFetchTest {
 protected:
  FetchNames() : OriginFetchTest(BootAndPinnedNames()) {}
  std::string Url(const std::string &host, const std::string &path) const { return HostUrl(host, path); }
};

TEST_F(FetchNames, ResolvedByDnsmasqPinnedByResolveOrNotAtAll) {
  tessaro::testing::Dnsmasq dns({{"boot.test", "127.0.0.1"}}, "test");
  ASSERT_TRUE(dns.Running());
  const std::string server = "127.0.0.1:" + std::to_string(dns.Port());
  const std::string port = std::to_string(origin_.port());
  const struct {
    const char *name;
    std::vector<std::string> args;
    int exit_code;
  } cases[] = {
      {"dnsmasq answers", {"--dns-server", server, Url("boot.test", "/bytes/40000?seed=3")}, 0},
      {"--resolve needs no server", {"--resolve", "pinned.example:" + port + ":127.0.0.1",
                                     Url("pinned.example", "/bytes/40000?seed=3")}, 0},
      {"NXDOMAIN", {"--dns-server", server, Url("missing.test", "/bytes/1")}, 6},
  };
  for (const auto &c : cases) {
    CommandResult r = Fetch(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.err;
    if (c.exit_code == 0) {
      EXPECT_TRUE(r.out == tessaro::origin::MakeContent(40000, 3)) << c.name;
    } else {
      EXPECT_NE(r.err.find("could not resolve host missing.test: EFI_NOT_FOUND"), std::string::npos) << r.err;
    }
  }
  // The name the certificate was checked against is the one the URL gave:
  // the origin saw it as SNI.
  bool saw_sni = false;
  for (const auto &connection : origin_.Connections()) saw_sni = saw_sni || connection.server_name == "boot.test";
  EXPECT_TRUE(saw_sni);
}

}  // namespace
