// DNS children against a real DNS server: dnsmasq, started on a loopback
// port by the test and stopped by PID.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "host/net/host_table.h"
#include "support/dns_api.h"
#include "support/dnsmasq.h"
#include "support/firmware_fixture.h"
#include "support/udp_responder.h"

namespace tessaro::host {
namespace {

using testing::DnsAnswer;
using testing::DnsBytes;
using testing::DnsClient;
using testing::Dnsmasq;
using testing::Ip;
using testing::UdpResponder;

// Each test gets its own dnsmasq loaded with these records and a NetworkController whose DNS port
// points at it. DnsClient children are made on that controller, configured and then asked to
// resolve. Port, host table and kept answers outlive a single child, so a test can change them
// between clients. The clients are locals and end before TearDown drops the controller. The
// multi.test addresses are listed out of numeric order, and only4.test has no IPv6 address.
const std::vector<Dnsmasq::Record> kRecords = {
    {"multi.test", "192.0.2.13"},  {"multi.test", "192.0.2.11"},  {"multi.test", "192.0.2.12"},
    {"multi.test", "2001:db8::2"}, {"multi.test", "2001:db8::1"}, {"only4.test", "198.51.100.4"},
};

class DnsmasqTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so no test waits on a server that
    // is not there.
    ASSERT_TRUE(server_.Running()) << "could not start " << Dnsmasq::kBinary;
    // Needs the firmware that the base SetUp has prepared, hence the order.
    controller_ = std::make_unique<NetworkController>(firmware());
    controller_->SetDnsPort(server_.Port());
  }
  void TearDown() override {
    // The controller was built on the firmware, so it goes first. After a failed SetUp it may
    // still be null, and reset accepts that.
    controller_.reset();
    FirmwareTest::TearDown();
  }
  // The server is addressed in the same family as the records asked for.
  static DnsBytes Loopback(bool ipv6) { return Ip(ipv6 ? "::1" : "127.0.0.1"); }

  // SetUp only checks that it runs, so starting is left to construction.
  Dnsmasq server_{kRecords};
  std::unique_ptr<NetworkController> controller_;
};

// Where each address first appears in a reply: the answer section's order.
std::vector<DnsBytes> InWireOrder(const std::string& reply, std::vector<DnsBytes> addresses, size_t width) {
  const auto at = [&](const DnsBytes& address) {
    return reply.find(std::string(reinterpret_cast<const char*>(address.data()), width));
  };
  std::sort(addresses.begin(), addresses.end(), [&](const DnsBytes& a, const DnsBytes& b) { return at(a) < at(b); });
  return addresses;
}

TEST_F(DnsmasqTest, AnswersKeepTheServersOrder) {
  for (bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "AAAA over ::1" : "A over 127.0.0.1");
    // A relay in front of dnsmasq keeps the last reply it passed on; the
    // server rotates its records, so only the reply says what "first" is.
    std::mutex mutex;
    std::string last_reply;
    // The handler writes last_reply and the test reads it, both under the mutex. The relay is
    // declared after them and so destroyed first, which keeps its references valid.
    UdpResponder relay(ipv6, [&](const std::string& query) {
      std::string reply = UdpResponder::Ask(ipv6, server_.Port(), query);
      std::lock_guard<std::mutex> lock(mutex);
      last_reply = reply;
      return reply;
    });
    // Replaces the port set in SetUp; the second pass sets it again for its own relay.
    controller_->SetDnsPort(relay.Port());
    // Because the records rotate, several rounds make it unlikely that a client with an order of
    // its own passes by chance.
    for (int round = 0; round < 3; ++round) {
      DnsClient client(firmware(), *controller_, ipv6);
      ASSERT_EQ(client.Configure({.servers = {Loopback(ipv6)}}), EFI_SUCCESS);
      const DnsAnswer answer = client.Resolve(u"multi.test");
      ASSERT_EQ(answer.status, EFI_SUCCESS);
      // multi.test has three IPv4 and two IPv6 records. The count matters because the order check
      // below only rearranges what the client returned.
      ASSERT_EQ(answer.addresses.size(), ipv6 ? 2u : 3u);
      std::lock_guard<std::mutex> lock(mutex);
      EXPECT_EQ(answer.addresses, InWireOrder(last_reply, answer.addresses, ipv6 ? 16 : 4));
    }
  }
}

TEST_F(DnsmasqTest, NamesWithoutAnAddressAreNotFound) {
  struct Case {
    bool ipv6;
    const char16_t* name;
  };
  // A name without records and a name that lacks only the requested family must end alike.
  for (const Case& c : {Case{false, u"unknown.test"}, Case{true, u"unknown.test"}, Case{true, u"only4.test"}}) {
    DnsClient client(firmware(), *controller_, c.ipv6);
    ASSERT_EQ(client.Configure({.servers = {Loopback(c.ipv6)}}), EFI_SUCCESS);
    EXPECT_EQ(client.Resolve(c.name).status, EFI_NOT_FOUND);
  }
}

TEST_F(DnsmasqTest, ServersComeFromTheIpConfigurationWhenNoneAreGiven) {
  // Stands in for the server list that Configure is not given below; the port still comes from
  // SetDnsPort.
  controller_->SetDnsServers4({{{127, 0, 0, 1}}});
  DnsClient client(firmware(), *controller_, false);
  ASSERT_EQ(client.Configure({}), EFI_SUCCESS);
  const DnsAnswer answer = client.Resolve(u"only4.test");
  ASSERT_EQ(answer.status, EFI_SUCCESS);
  EXPECT_EQ(answer.addresses, std::vector<DnsBytes>{Ip("198.51.100.4")});
}

TEST_F(DnsmasqTest, HostTableOverridesTheServer) {
  // This address is not among the server's records, so finding it alone shows where the answer
  // came from.
  ASSERT_TRUE(controller_->Hosts().Add("multi.test", "203.0.113.9"));
  DnsClient client(firmware(), *controller_, false);
  ASSERT_EQ(client.Configure({.servers = {Loopback(false)}}), EFI_SUCCESS);
  const DnsAnswer answer = client.Resolve(u"multi.test");
  ASSERT_EQ(answer.status, EFI_SUCCESS);
  EXPECT_EQ(answer.addresses, std::vector<DnsBytes>{Ip("203.0.113.9")});
}

// A pinned name is the user's whole answer: a family it has no address of
// is not found, although the server would answer, and no server is asked.
TEST_F(DnsmasqTest, APinnedNameIsNeverAskedOfTheServer) {
  ASSERT_TRUE(controller_->Hosts().Add("multi.test", "203.0.113.9"));
  // An IPv6 child, while the pin above is IPv4. The server does hold two IPv6 addresses for this
  // name, so asking it would produce an answer.
  DnsClient client(firmware(), *controller_, true);
  ASSERT_EQ(client.Configure({.servers = {Loopback(true)}}), EFI_SUCCESS);
  const DnsAnswer answer = client.Resolve(u"multi.test");
  EXPECT_EQ(answer.status, EFI_NOT_FOUND);
  EXPECT_TRUE(answer.addresses.empty());
}

TEST_F(DnsmasqTest, StoppedServerTimesOutAfterTheRetries) {
  // The smallest retry settings used here keep the wait for the timeout short.
  const DnsClient::Settings quick{.servers = {Loopback(false)}, .retry_count = 1, .retry_interval = 1};
  {
    SCOPED_TRACE("frozen: queries are never answered");
    server_.Freeze();
    DnsClient client(firmware(), *controller_, false);
    ASSERT_EQ(client.Configure(quick), EFI_SUCCESS);
    EXPECT_EQ(client.Resolve(u"multi.test").status, EFI_TIMEOUT);
    // The process runs again before the next block kills it.
    server_.Thaw();
  }
  {
    SCOPED_TRACE("killed: the port answers with refusals");
    server_.Kill();
    DnsClient client(firmware(), *controller_, false);
    ASSERT_EQ(client.Configure(quick), EFI_SUCCESS);
    // A refused port counts as one more try without an answer, so the status is the same as for
    // silence.
    EXPECT_EQ(client.Resolve(u"multi.test").status, EFI_TIMEOUT);
  }
}

TEST_F(DnsmasqTest, CacheAnswersOnlyWhenEnabled) {
  const DnsClient::Settings cached{.servers = {Loopback(false)}, .cache = true, .retry_count = 1, .retry_interval = 1};
  // Copied so that the two settings differ in the cache flag alone.
  DnsClient::Settings uncached = cached;
  uncached.cache = false;
  {
    // The block ends this child, so an answer found later must have been kept outside it.
    DnsClient client(firmware(), *controller_, false);
    ASSERT_EQ(client.Configure(cached), EFI_SUCCESS);
    ASSERT_EQ(client.Resolve(u"only4.test").status, EFI_SUCCESS);
  }
  // From here on the server is silent, and a successful look-up can only come from the cache.
  server_.Freeze();
  {
    SCOPED_TRACE("a child without the cache asks the frozen server");
    DnsClient client(firmware(), *controller_, false);
    ASSERT_EQ(client.Configure(uncached), EFI_SUCCESS);
    // Proves that the freeze works and that a kept answer is not given to a child that did not ask
    // for caching. Without this, the success below would prove little.
    EXPECT_EQ(client.Resolve(u"only4.test").status, EFI_TIMEOUT);
  }
  {
    SCOPED_TRACE("a later child with the cache gets the kept answer");
    DnsClient client(firmware(), *controller_, false);
    ASSERT_EQ(client.Configure(cached), EFI_SUCCESS);
    const DnsAnswer answer = client.Resolve(u"only4.test");
    ASSERT_EQ(answer.status, EFI_SUCCESS);
    EXPECT_EQ(answer.addresses, std::vector<DnsBytes>{Ip("198.51.100.4")});
  }
  server_.Thaw();
}

TEST_F(DnsmasqTest, TcpTransportReachesTheServerToo) {
  DnsClient client(firmware(), *controller_, false);
  // 6 is the IP protocol number of TCP. The port is the one SetUp gave the controller, so dnsmasq
  // is reached there over TCP as well.
  ASSERT_EQ(client.Configure({.servers = {Loopback(false)}, .protocol = 6}), EFI_SUCCESS);
  const DnsAnswer answer = client.Resolve(u"only4.test");
  ASSERT_EQ(answer.status, EFI_SUCCESS);
  EXPECT_EQ(answer.addresses, std::vector<DnsBytes>{Ip("198.51.100.4")});
}

}  // namespace
}  // namespace tessaro::host
