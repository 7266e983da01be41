// The virtual clock and bytes waiting in a TCP child: a CheckEvent of an
// armed timer jumps to its deadline only when nothing can move without time
// passing. Records already received but not yet asked for (a handshake
// flight, each record its own segment) must not let a 60-second limit pass
// between two reads; bytes that nobody ever reads must not stop time for
// ever either.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "host/firmware.h"
#include "host/net/fabric.h"
#include "host/net/host_table.h"
#include "host/net/network_controller.h"
#include "host/tls/tls_service.h"
#include "support/certs.h"
#include "support/firmware_fixture.h"
#include "support/https_rig.h"
#include "support/scripted_peer.h"
#include "support/tcp_api.h"
#include "support/tls_fabric_peer.h"
#include "support/tls_test_server.h"

namespace tessaro::testing {
namespace {

using host::net::LinkAddress;

constexpr uint64_t kMinute = 60 * host::kTicksPerSecond;

class HostVirtualClockReadsTest : public host::VirtualClockFirmwareTest {
 protected:
  EFI_EVENT ArmedTimer(uint64_t ticks) {
    EFI_EVENT timer = nullptr;
    EXPECT_EQ(BS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &timer), EFI_SUCCESS);
    EXPECT_EQ(BS->SetTimer(timer, TimerRelative, ticks), EFI_SUCCESS);
    return timer;
  }
};

TEST_F(HostVirtualClockReadsTest, SegmentsWaitingForTheNextReceiveKeepATimerFromFiring) {
  host::NetworkController nic(firmware(), {.backend = host::NetBackend::kFabric});
  const LinkAddress server = LinkAddress::V4(192, 0, 2, 7, 443);
  auto reports = std::make_shared<std::vector<PeerReport>>();
  nic.Fabric()->Listen(server, ServeScript(PeerScript().Send("one").Send("two").Send("three"), reports));
  TcpClient<Tcp4Family> client(firmware(), nic);
  ASSERT_EQ(client.Configure(443, {192, 0, 2, 7}), EFI_SUCCESS);
  ASSERT_EQ(client.Connect(), EFI_SUCCESS);
  const host::Ticks start = firmware().clock().Now();
  EFI_EVENT timer = ArmedTimer(kMinute);
  for (const char *expected : {"one", "two", "three"}) {
    std::string bytes;
    ASSERT_EQ(client.Receive(64, &bytes), EFI_SUCCESS);
    EXPECT_EQ(bytes, expected);
    if (bytes == "three") break;
    // Between two reads, as the driver looks at its handshake timer.
    EXPECT_EQ(BS->CheckEvent(timer), EFI_NOT_READY) << "after " << expected;
  }
  EXPECT_LT(firmware().clock().Now() - start, host::kTicksPerSecond);
  // With nothing left to read, waiting on the timer is waiting for time.
  EXPECT_EQ(BS->CheckEvent(timer), EFI_SUCCESS);
  BS->CloseEvent(timer);
}

TEST_F(HostVirtualClockReadsTest, BytesNobodyReadsStillLetTheTimerFire) {
  host::NetworkController nic(firmware(), {.backend = host::NetBackend::kFabric});
  const LinkAddress server = LinkAddress::V4(192, 0, 2, 7, 443);
  auto reports = std::make_shared<std::vector<PeerReport>>();
  nic.Fabric()->Listen(server, ServeScript(PeerScript().Send("unasked"), reports));
  TcpClient<Tcp4Family> client(firmware(), nic);
  ASSERT_EQ(client.Configure(443, {192, 0, 2, 7}), EFI_SUCCESS);
  ASSERT_EQ(client.Connect(), EFI_SUCCESS);
  const host::Ticks start = firmware().clock().Now();
  EFI_EVENT timer = ArmedTimer(kMinute);
  // A caller that only polls the timer is waiting: the stray bytes hold the
  // clock for a few rounds, not for ever.
  int rounds = 0;
  while (BS->CheckEvent(timer) == EFI_NOT_READY && rounds < 1000) ++rounds;
  EXPECT_LT(rounds, 1000);
  EXPECT_GE(firmware().clock().Now() - start, kMinute);
  // WaitForEvent ends as well.
  ASSERT_EQ(BS->SetTimer(timer, TimerRelative, kMinute), EFI_SUCCESS);
  UINTN index = 99;
  EXPECT_EQ(BS->WaitForEvent(1, &timer, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 0u);
  // The bytes are still there for a later read.
  std::string bytes;
  ASSERT_EQ(client.Receive(64, &bytes), EFI_SUCCESS);
  EXPECT_EQ(bytes, "unasked");
  BS->CloseEvent(timer);
}

// The whole driver: a Request's TLS handshake (a chain of two certificates,
// every record of a flight its own segment, sent together) runs under the
// driver's 60-second handshake timer and ends in well under a second of
// virtual time.
struct HandshakeCase {
  const char *name;
  int version;
};

class HostVirtualClockHandshakeTest : public host::VirtualClockFirmwareTest,
                                      public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(HostVirtualClockHandshakeTest, AManyRecordHandshakeCompletesWithoutTheClockJumping) {
  test::TestChain chain = test::MakeServerChain("origin.test");
  auto state = std::make_shared<TlsPeerState>();
  state->server = std::make_unique<test::TlsTestServer>(test::TlsServerOptions{
      .certificate = &chain.leaf, .chain = {&chain.intermediate}, .version = GetParam().version});
  state->respond = [](const std::string &) { return std::string("HTTP/1.1 204 No Content\r\n\r\n"); };
  {
    HttpsRig rig(firmware(), {.backend = host::NetBackend::kFabric, .trusted_ca_pem = {chain.root.Pem()}});
    ASSERT_EQ(rig.Status(), EFI_SUCCESS) << rig.Failure();
    const LinkAddress server = LinkAddress::V4(10, 0, 0, 2, 443);
    rig.controller().Fabric()->Listen(server, ServeTls(state));
    rig.controller().Hosts().Add("origin.test", "10.0.0.2");
    const host::Ticks start = firmware().clock().Now();
    CallerRequest &get = rig.NewRequest(HttpMethodGet, "https://origin.test/", {{"Host", "origin.test"}});
    ASSERT_EQ(rig.Request(get), EFI_SUCCESS)
        << "client: " << host::TlsLastFailure(firmware()) << "; server: " << state->server->failure();
    ASSERT_TRUE(rig.PollUntil([&] { return get.signals > 0; }));
    EXPECT_EQ(get.token.Status, EFI_SUCCESS);
    EXPECT_TRUE(rig.PollUntil([&] { return state->answered > 0; }));
    EXPECT_TRUE(state->server->handshake_done());
    EXPECT_LT(firmware().clock().Now() - start, host::kTicksPerSecond);
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, HostVirtualClockHandshakeTest,
                         ::testing::Values(HandshakeCase{"Tls12", TLS1_2_VERSION},
                                           HandshakeCase{"Tls13", TLS1_3_VERSION}),
                         [](const ::testing::TestParamInfo<HandshakeCase> &info) { return info.param.name; });

}  // namespace
}  // namespace tessaro::testing
