// How Request finds its server over IPv4 and IPv6: address literals
// (without DNS), names pinned in the controller's host table, and names
// answered by a real DNS server (dnsmasq on a loopback port) that the
// controller's IP configuration lists. Every look-up's DNS child is gone
// afterwards.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

#include "host/net/host_table.h"
#include "host/net/network_controller.h"
#include "host/testing/origin_server.h"
#include "support/dnsmasq.h"
#include "support/firmware_fixture.h"
#include "support/https_rig.h"

namespace {

using tessaro::host::FirmwareTest;
using tessaro::host::NetService;
using tessaro::origin::OriginOptions;
using tessaro::origin::OriginServer;
using tessaro::testing::CallerRequest;
using tessaro::testing::Dnsmasq;
using tessaro::testing::HttpsRig;

enum class Source { kLiteral, kHostTable, kDnsServer };

struct ResolutionCase {
  const char *name;
  bool ipv6;
  Source source;
  const char *host;  // as written in the URL
  const char *server_host_name;  // what the instance records
};

const ResolutionCase kCases[] = {
    {"IPv4 literal", false, Source::kLiteral, "127.0.0.1", "127.0.0.1"},
    {"IPv6 literal", true, Source::kLiteral, "[::1]", "::1"},
    {"IPv4 host table", false, Source::kHostTable, "pinned4.test", "pinned4.test"},
    {"IPv6 host table", true, Source::kHostTable, "pinned6.test", "pinned6.test"},
    {"IPv4 DNS server", false, Source::kDnsServer, "served4.test", "served4.test"},
    {"IPv6 DNS server", true, Source::kDnsServer, "served6.test", "served6.test"},
};

OriginOptions OriginFor(bool ipv6) {
  OriginOptions options;
  options.address = ipv6 ? "::1" : "127.0.0.1";
  options.host_names = {"127.0.0.1", "::1", "pinned4.test", "pinned6.test", "served4.test", "served6.test"};
  return options;
}

class RequestResolutionTest : public FirmwareTest {};

// What the origin saw, for failure messages.
std::string Describe(OriginServer &origin) {
  std::string text;
  for (const auto &c : origin.Connections()) {
    text += "conn " + std::to_string(c.id) + " " + c.tls_version + " [" + c.handshake_error + "] requests " +
            std::to_string(c.requests) + "; ";
  }
  for (const auto &r : origin.Requests()) {
    text += "req conn " + std::to_string(r.connection) + " " + r.target + "; ";
  }
  return text;
}

TEST_F(RequestResolutionTest, ServerFoundByLiteralHostTableAndDns) {
  Dnsmasq dns(std::vector<Dnsmasq::Record>{{"served4.test", "127.0.0.1"}, {"served6.test", "::1"}});
  ASSERT_TRUE(dns.Running());
  for (const ResolutionCase &c : kCases) {
    SCOPED_TRACE(c.name);
    OriginServer origin(OriginFor(c.ipv6));
    origin.Start();
    HttpsRig rig(firmware(), {.ipv6 = c.ipv6, .trusted_ca_pem = {origin.pki().ca_certificate_pem}});
    ASSERT_EQ(rig.Status(), EFI_SUCCESS) << rig.Failure();
    if (c.source == Source::kHostTable) {
      ASSERT_TRUE(rig.controller().Hosts().Add(c.host, origin.address()));
    }
    if (c.source == Source::kDnsServer) {
      EFI_IPv4_ADDRESS server4 = {{127, 0, 0, 1}};
      EFI_IPv6_ADDRESS server6{};
      inet_pton(AF_INET6, "::1", server6.Addr);
      rig.controller().SetDnsServers4({server4});
      rig.controller().SetDnsServers6({server6});
      rig.controller().SetDnsPort(dns.Port());
    }
    const std::string url = std::string("https://") + c.host + ":" + std::to_string(origin.port()) + "/where";
    CallerRequest &call = rig.NewRequest(HttpMethodGet, url, {{"Host", c.host}});
    ASSERT_EQ(rig.Request(call), EFI_SUCCESS);
    ASSERT_TRUE(rig.PollUntil([&] { return call.signals > 0 && !origin.Requests().empty(); }));
    EXPECT_EQ(call.token.Status, EFI_SUCCESS);
    EXPECT_EQ(origin.Requests()[0].target, "/where");
    EXPECT_STREQ(reinterpret_cast<const char *>(rig.instance()->ServerHostName), c.server_host_name);
    EXPECT_TRUE(rig.controller().Children(NetService::kDns4).empty());
    EXPECT_TRUE(rig.controller().Children(NetService::kDns6).empty());
  }
}

// A name the DNS server does not know fails the Request with the DNS
// status, never signals the token, and leaves the instance without a
// server: the next request is a first connection, and it works.
TEST_F(RequestResolutionTest, UnknownNameFailsAndTheNextRequestConnects) {
  Dnsmasq dns(std::vector<Dnsmasq::Record>{{"served4.test", "127.0.0.1"}});
  ASSERT_TRUE(dns.Running());
  OriginServer origin(OriginFor(false));
  origin.Start();
  HttpsRig rig(firmware(), {.trusted_ca_pem = {origin.pki().ca_certificate_pem}});
  ASSERT_EQ(rig.Status(), EFI_SUCCESS) << rig.Failure();
  rig.controller().SetDnsServers4({EFI_IPv4_ADDRESS{{127, 0, 0, 1}}});
  rig.controller().SetDnsPort(dns.Port());
  const std::string port = std::to_string(origin.port());

  CallerRequest &first = rig.NewRequest(HttpMethodGet, "https://served4.test:" + port + "/1", {{"Host", "h"}});
  ASSERT_EQ(rig.Request(first), EFI_SUCCESS);
  // Until the origin has read it: the abortive close of the old connection
  // below would drop bytes still unread.
  ASSERT_TRUE(rig.PollUntil([&] { return first.signals > 0 && origin.Requests().size() == 1; }));

  CallerRequest &unknown = rig.NewRequest(HttpMethodGet, "https://missing.test:" + port + "/2", {{"Host", "h"}});
  const EFI_STATUS status = rig.Request(unknown);
  EXPECT_TRUE(EFI_ERROR(status));
  EXPECT_EQ(rig.instance()->ServerHostName, nullptr);
  EXPECT_TRUE(rig.controller().Children(NetService::kDns4).empty());

  CallerRequest &next = rig.NewRequest(HttpMethodGet, "https://served4.test:" + port + "/3", {{"Host", "h"}});
  ASSERT_EQ(rig.Request(next), EFI_SUCCESS);
  ASSERT_TRUE(rig.PollUntil([&] { return next.signals > 0 && origin.Requests().size() == 2; }))
      << "signals " << next.signals << ", " << Describe(origin);
  EXPECT_EQ(next.token.Status, EFI_SUCCESS);
  EXPECT_EQ(origin.Requests()[1].target, "/3");
  EXPECT_EQ(unknown.signals, 0);
}

}  // namespace
