// DNS children without a real server: name checks, the host table, the
// configuration rules, cancellation, and the pool memory of answers.
#include <gtest/gtest.h>

#include <cstdlib>

#include <unistd.h>

#include "host/net/dns_name.h"
#include "host/net/host_table.h"
#include "support/dns_api.h"
#include "support/firmware_fixture.h"
#include "support/udp_responder.h"

namespace tessaro::host {
namespace {

// The context is an int owned by the test, so the event has to be closed before that int leaves
// scope.
void EFIAPI CountSignal(EFI_EVENT, VOID* Context) { ++*static_cast<int*>(Context); }

using testing::DnsClient;
using testing::Ip;
using testing::UdpResponder;

TEST(DnsNameTest, AcceptsHostNamesAndRefusesTheRest) {
  const std::u16string label63(63, u'a');
  // Three labels of 63 with their dots take 3 * 64 = 192 characters and the last label adds 61,
  // which gives exactly 253, the longest name accepted. Appending one "c" later makes the total
  // 254 while the last label is only 62 long, so that case can fail on the total alone.
  const std::u16string name253 = label63 + u"." + label63 + u"." + label63 + u"." + std::u16string(61, u'b');
  struct Case {
    const char* why;
    std::u16string name;
    EFI_STATUS expected;
    std::string normalised;
  };
  // The name with a NUL is built with an explicit length of 12, because without it the string
  // would end at "exa" and pass as a valid single label.
  const Case cases[] = {
      {"plain", u"Download.Example.COM", EFI_SUCCESS, "download.example.com"},
      {"absolute form", u"example.com.", EFI_SUCCESS, "example.com"},
      {"single label", u"localhost", EFI_SUCCESS, "localhost"},
      {"63-byte label", label63 + u".test", EFI_SUCCESS, std::string(63, 'a') + ".test"},
      {"253 bytes", name253, EFI_SUCCESS, std::string(name253.begin(), name253.end())},
      {"empty", u"", EFI_INVALID_PARAMETER, ""},
      {"only a dot", u".", EFI_INVALID_PARAMETER, ""},
      {"254 bytes", name253 + u"c", EFI_INVALID_PARAMETER, ""},
      {"64-byte label", std::u16string(64, u'a') + u".test", EFI_INVALID_PARAMETER, ""},
      {"empty label", u"a..b", EFI_INVALID_PARAMETER, ""},
      {"leading dot", u".a", EFI_INVALID_PARAMETER, ""},
      {"NUL inside", std::u16string(u"exa\0mple.com", 12), EFI_INVALID_PARAMETER, ""},
      {"space", u"exa mple.com", EFI_INVALID_PARAMETER, ""},
      {"beyond ASCII", u"b\u00fccher.de", EFI_INVALID_PARAMETER, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The placeholder shows that a refused name leaves the output string as it was; on success it
    // is replaced by the lower-case form without the final dot.
    std::string ascii = "untouched";
    EXPECT_EQ(net::CheckDnsName(c.name, &ascii), c.expected);
    EXPECT_EQ(ascii, c.expected == EFI_SUCCESS ? c.normalised : "untouched");
  }
}

TEST(HostTableTest, KeepsValidEntriesInOrderPerFamily) {
  net::HostTable table;
  // Add normalises the name, so this entry and the three below land under the one key
  // "pinned.test".
  EXPECT_TRUE(table.Add("Pinned.Test.", "192.0.2.5"));
  EXPECT_TRUE(table.Add("pinned.test", "2001:db8::5"));
  EXPECT_TRUE(table.Add("pinned.test", "192.0.2.6"));
  // An IPv6 literal is accepted with or without square brackets.
  EXPECT_TRUE(table.Add("pinned.test", "[2001:db8::6]"));
  EXPECT_FALSE(table.Add("bad name.test", "192.0.2.7"));
  EXPECT_FALSE(table.Add(std::string("nul\0.test", 9), "192.0.2.7"));
  EXPECT_FALSE(table.Add("other.test", "192.0.2.300"));
  EXPECT_FALSE(table.Add("other.test", std::string("192.0.2.1\0", 10)));
  // The second argument selects the family, false for IPv4 and true for IPv6. The two families
  // were added alternately, so the result shows that filtering keeps the order of insertion.
  const auto v4 = table.Find("pinned.test", false);
  ASSERT_EQ(v4.size(), 2u);
  EXPECT_EQ(v4[0], Ip("192.0.2.5"));
  EXPECT_EQ(v4[1], Ip("192.0.2.6"));
  const auto v6 = table.Find("pinned.test", true);
  ASSERT_EQ(v6.size(), 2u);
  EXPECT_EQ(v6[0], Ip("2001:db8::5"));
  // A name whose additions were all refused has no entry at all, not an empty or partial one.
  EXPECT_TRUE(table.Find("other.test", false).empty());
}

class DnsChildTest : public FirmwareTest {
 protected:
  // Built on first use, and the same controller is then returned for the rest of the test, so port
  // and host table settings made through it reach clients created later.
  NetworkController& Controller() {
    if (!controller_) controller_ = std::make_unique<NetworkController>(firmware());
    return *controller_;
  }
  // The controller was constructed on the fixture's firmware, so it has to go before the base
  // class tears that down.
  void TearDown() override {
    controller_.reset();
    FirmwareTest::TearDown();
  }
  std::unique_ptr<NetworkController> controller_;
};

TEST_F(DnsChildTest, BadNamesAreRefusedWithoutSignalling) {
  for (bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "DNS6" : "DNS4");
    DnsClient client(firmware(), Controller(), ipv6);
    bool signalled = false;
    // The name is valid here, so the refusal comes from the missing configuration alone.
    EXPECT_EQ(client.Start(u"example.com", &signalled), EFI_NOT_STARTED);
    ASSERT_EQ(client.Configure({.servers = {Ip(ipv6 ? "::1" : "127.0.0.1")}}), EFI_SUCCESS);
    const std::u16string long_label = std::u16string(64, u'x') + u".test";
    for (const char16_t* name : {u"", u"a..b", u"white space.test", long_label.c_str()}) {
      EXPECT_EQ(client.Start(name, &signalled), EFI_INVALID_PARAMETER);
      // The flag is not reset between names, so a signal from an earlier refused call would show
      // up here too.
      EXPECT_FALSE(signalled);
    }
    EXPECT_EQ(client.Start(nullptr, &signalled), EFI_INVALID_PARAMETER);
  }
}

TEST_F(DnsChildTest, ConfigureRules) {
  DnsClient client(firmware(), Controller(), false);
  DnsClient::Settings raw_ip;
  raw_ip.protocol = 99;
  EXPECT_EQ(client.Configure(raw_ip), EFI_UNSUPPORTED);
  // The list pointer stays null from the zero initialisation while the count claims one server.
  // Protocol is set to 17, UDP, so that the refusal cannot be blamed on the protocol check
  // exercised above.
  EFI_DNS4_CONFIG_DATA missing_list{};
  missing_list.DnsServerListCount = 1;
  missing_list.Protocol = 17;
  EXPECT_EQ(client.dns4()->Configure(client.dns4(), &missing_list), EFI_INVALID_PARAMETER);
  // Success here also shows that the two refused calls left the child unconfigured; otherwise this
  // would report EFI_ALREADY_STARTED.
  ASSERT_EQ(client.Configure({.servers = {Ip("127.0.0.1")}}), EFI_SUCCESS);
  EXPECT_EQ(client.Configure({.servers = {Ip("127.0.0.1")}}), EFI_ALREADY_STARTED);
  // A null configuration resets the child, after which the same settings are accepted again.
  EXPECT_EQ(client.dns4()->Configure(client.dns4(), nullptr), EFI_SUCCESS);
  EXPECT_EQ(client.Configure({.servers = {Ip("127.0.0.1")}}), EFI_SUCCESS);
}

TEST_F(DnsChildTest, HostTableAnswersBeforeAnyServer) {
  // A server that never answers: only the host table can succeed.
  UdpResponder silent(false, [](const std::string&) { return std::string(); });
  Controller().SetDnsPort(silent.Port());
  ASSERT_TRUE(Controller().Hosts().Add("pinned.test", "192.0.2.5"));
  ASSERT_TRUE(Controller().Hosts().Add("pinned.test", "192.0.2.6"));
  ASSERT_TRUE(Controller().Hosts().Add("pinned.test", "2001:db8::5"));
  DnsClient four(firmware(), Controller(), false);
  ASSERT_EQ(four.Configure({.servers = {Ip("127.0.0.1")}}), EFI_SUCCESS);
  // The upper-case query has to match the lower-case entry, so the lookup normalises its name as
  // well.
  const testing::DnsAnswer answer4 = four.Resolve(u"PINNED.test");
  ASSERT_EQ(answer4.status, EFI_SUCCESS);
  EXPECT_EQ(answer4.addresses, (std::vector<testing::DnsBytes>{Ip("192.0.2.5"), Ip("192.0.2.6")}));
  DnsClient six(firmware(), Controller(), true);
  ASSERT_EQ(six.Configure({.servers = {Ip("::1")}}), EFI_SUCCESS);
  const testing::DnsAnswer answer6 = six.Resolve(u"pinned.test");
  ASSERT_EQ(answer6.status, EFI_SUCCESS);
  EXPECT_EQ(answer6.addresses, std::vector<testing::DnsBytes>{Ip("2001:db8::5")});
}

TEST_F(DnsChildTest, WithoutAnyServerTheHostsFileAnswersFirst) {
  // No server from the child or the IP configuration: the host's resolver
  // configuration applies, and its hosts file lists localhost.
  char path[] = "/tmp/tessaro-resolv-XXXXXX";
  // mkstemp writes the generated name over the X characters, so the path must be a writable array
  // and is only usable after this call.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string conf = "nameserver 127.0.0.1\n";
  ASSERT_EQ(write(fd, conf.data(), conf.size()), static_cast<ssize_t>(conf.size()));
  close(fd);
  Controller().SetResolverConfiguration(path);
  DnsClient client(firmware(), Controller(), false);
  ASSERT_EQ(client.Configure({}), EFI_SUCCESS);
  const testing::DnsAnswer answer = client.Resolve(u"localhost");
  // The file is removed after the lookup has used it but before the assertions, because a failing
  // ASSERT returns at once and would leave it behind.
  unlink(path);
  ASSERT_EQ(answer.status, EFI_SUCCESS);
  ASSERT_FALSE(answer.addresses.empty());
  // Only the first address is compared, so a hosts file with further entries for localhost still
  // passes.
  EXPECT_EQ(answer.addresses[0], Ip("127.0.0.1"));
}

TEST_F(DnsChildTest, CancelAbortsAPendingLookupOnce) {
  UdpResponder silent(false, [](const std::string&) { return std::string(); });
  Controller().SetDnsPort(silent.Port());
  DnsClient client(firmware(), Controller(), false);
  ASSERT_EQ(client.Configure({.servers = {Ip("127.0.0.1")}}), EFI_SUCCESS);
  int signals = 0;
  EFI_EVENT event = nullptr;
  ASSERT_EQ(firmware().events().Create(
                EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CountSignal,
                &signals, nullptr, &event),
            EFI_SUCCESS);
  EFI_DNS4_COMPLETION_TOKEN token{};
  token.Event = event;
  // Success means the lookup was accepted, not that it finished: the result arrives later through
  // the token. The cast is needed because the protocol takes a non-const string.
  ASSERT_EQ(client.dns4()->HostNameToIp(client.dns4(), const_cast<CHAR16*>(u"slow.test"), &token), EFI_SUCCESS);
  (void)client.dns4()->Poll(client.dns4());
  EXPECT_EQ(client.dns4()->Cancel(client.dns4(), &token), EFI_SUCCESS);
  EXPECT_EQ(token.Status, EFI_ABORTED);
  // The first Cancel already completed the token, so it is no longer pending and cannot be found
  // again.
  EXPECT_EQ(client.dns4()->Cancel(client.dns4(), &token), EFI_NOT_FOUND);
  (void)client.dns4()->Poll(client.dns4());
  // The poll after the cancellation gives a late completion the chance to signal a second time;
  // the count must stay at one.
  EXPECT_EQ(signals, 1);
  // An aborted lookup hands over no answer memory, so there is nothing for the caller to free.
  EXPECT_EQ(token.RspData.H2AData, nullptr);
  firmware().events().Close(event);
}

}  // namespace
}  // namespace tessaro::host
