// The instance's TCP connection: configuration for the server, connect and
// handshake, reuse, abortive close, over the in-memory fabric with a fake
// TLS protocol.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_tls.h"
#include "support/firmware_fixture.h"
#include "support/scripted_peer.h"
#include "support/transport_rig.h"
#include "tcp/tcp_connection.h"
#include "tls/tls_session.h"

namespace tessaro::testing {
namespace {

using host::net::LinkAddress;

// Both servers listen on port 8443, and the settings test compares RemotePort with that number, so
// the two have to change together.
const LinkAddress kServer4 = LinkAddress::V4(192, 0, 2, 40, 8443);
const LinkAddress kServer6 = LinkAddress::V6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40}, 8443);

// Holds the fake TLS, the peer reports and the rig for one test. MakeRig comes first, because the
// fabric and the instance belong to the rig. Peers listen before the connect, and UseTls comes
// before OpenTcp4Connection wherever a handshake is expected.
class TcpConnectionTest : public host::VirtualClockFirmwareTest {
protected:
  void MakeRig(bool ipv6 = false) {
    // The old rig goes before the new one is built. With the assignment alone the new rig would be
    // constructed first, and two rigs would share the firmware for a moment.
    rig_.reset();
    rig_ = std::make_unique<TransportRig>(firmware(), TransportRigOptions{.ipv6 = ipv6});
    ASSERT_EQ(rig_->Status(), EFI_SUCCESS) << rig_->Failure();
    instance_ = rig_->instance();
  }

  // One call serves later connections to the same address as well: the reopening test gets both of
  // its handshakes from a single script.
  void Serve(const LinkAddress &at, PeerScript script) { rig_->fabric()->Listen(at, ServeScript(script, reports_)); }

  // A handshake the fake completes on the first server record.
  void ScriptHandshake() {
    // One handshake uses up two answers: the first supplies the bytes to send, the second moves
    // the session to data transfer. A test that handshakes twice must therefore call this twice.
    tls_.build_answers.push_back({.output = "HELLO"});
    tls_.build_answers.push_back({.state_after = EfiTlsSessionDataTransferring});
  }

  void TearDown() override {
    // The rig was built on firmware(), so it has to be gone before the base class takes the
    // firmware down.
    rig_.reset();
    VirtualClockFirmwareTest::TearDown();
  }

  FakeTls tls_;
  std::shared_ptr<std::vector<PeerReport>> reports_ = std::make_shared<std::vector<PeerReport>>();
  std::unique_ptr<TransportRig> rig_;
  // Borrowed from rig_: it dangles once the rig is reset, and MakeRig sets it again.
  HttpInstance *instance_ = nullptr;
};

TEST_F(TcpConnectionTest, Tcp4SettingsCarryTheServerTheAccessPointAndTheTuning) {
  struct Case {
    const char *name;
    BOOLEAN use_default;
  };
  // Each case gets its own rig, since a configured TCP child refuses a second configuration.
  for (const Case c : {Case{"default address", TRUE}, Case{"own address", FALSE}}) {
    SCOPED_TRACE(c.name);
    MakeRig();
    // The node holds a full address and mask in both cases, so the default-address case can show
    // that they are ignored and not merely absent.
    instance_->IPv4Node = {c.use_default, {{10, 0, 0, 7}}, {{255, 255, 255, 0}}, 1234};
    HttpTokenWrap *wrap = rig_->NewWrap();
    // The fabric takes any station address.
    ASSERT_EQ(rig_->ApplySettings(kServer4, wrap), EFI_SUCCESS);

    const EFI_TCP4_CONFIG_DATA &settings = instance_->Tcp4Settings;
    EXPECT_EQ(settings.TypeOfService, 8);
    EXPECT_EQ(settings.TimeToLive, 255);
    // The settings point at the tuning inside the same instance, so the two share one lifetime.
    EXPECT_EQ(settings.ControlOption, &instance_->Tcp4Tuning);
    const EFI_TCP4_ACCESS_POINT &point = settings.AccessPoint;
    EXPECT_EQ(point.UseDefaultAddress, c.use_default);
    const UINT8 own[4] = {10, 0, 0, 7}, mask[4] = {255, 255, 255, 0}, zero[4] = {};
    EXPECT_EQ(std::memcmp(point.StationAddress.Addr, c.use_default ? zero : own, 4), 0);
    EXPECT_EQ(std::memcmp(point.SubnetMask.Addr, c.use_default ? zero : mask, 4), 0);
    EXPECT_EQ(point.StationPort, 1234);
    EXPECT_EQ(std::memcmp(point.RemoteAddress.Addr, kServer4.bytes.data(), 4), 0);
    EXPECT_EQ(point.RemotePort, 8443);
    EXPECT_TRUE(point.ActiveFlag);

    const EFI_TCP4_OPTION &tuning = instance_->Tcp4Tuning;
    EXPECT_EQ(tuning.ReceiveBufferSize, 65535u);
    EXPECT_EQ(tuning.SendBufferSize, 65535u);
    EXPECT_EQ(tuning.MaxSynBackLog, 5u);
    EXPECT_EQ(tuning.ConnectionTimeout, 60u);
    EXPECT_EQ(tuning.DataRetries, 12u);
    EXPECT_EQ(tuning.FinTimeout, 2u);
    EXPECT_EQ(tuning.TimeWaitTimeout, 0u);
    EXPECT_EQ(tuning.KeepAliveProbes, 6u);
    EXPECT_EQ(tuning.KeepAliveTime, 7200u);
    EXPECT_EQ(tuning.KeepAliveInterval, 30u);
    EXPECT_TRUE(tuning.EnableNagle);
    EXPECT_FALSE(tuning.EnableTimeStamp || tuning.EnableWindowScaling || tuning.EnableSelectiveAck ||
                 tuning.EnablePathMtuDiscovery);

    EXPECT_EQ(instance_->State, UINTN(HttpStateTransportSet));
    EXPECT_NE(instance_->Tcp4OpenToken.CompletionToken.Event, nullptr);
    EXPECT_NE(instance_->Tcp4ShutToken.CompletionToken.Event, nullptr);
    // Applying the settings also prepares the wrap for sending, in the same step that makes the
    // instance's open and shut events.
    EXPECT_NE(wrap->Tcp4SendToken.CompletionToken.Event, nullptr);
  }
}

// Walks an IPv6 instance from configuration through connect and TLS tokens to the close, then
// relies on the TCP4 fields still being null to show that no step took the wrong branch.
TEST_F(TcpConnectionTest, AnIpv6InstanceUsesOnlyTheTcp6Set) {
  MakeRig(true);
  const EFI_IPv6_ADDRESS local = {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}};
  instance_->IPv6Node = {local, 4321};
  Serve(kServer6, PeerScript());
  HttpTokenWrap *wrap = rig_->NewWrap();
  ASSERT_EQ(rig_->ApplySettings(kServer6, wrap), EFI_SUCCESS);
  const EFI_TCP6_CONFIG_DATA &settings = instance_->Tcp6Settings;
  EXPECT_EQ(settings.TrafficClass, 0);
  EXPECT_EQ(settings.HopLimit, 255);
  EXPECT_EQ(settings.ControlOption, &instance_->Tcp6Tuning);
  EXPECT_EQ(std::memcmp(&settings.AccessPoint.StationAddress, &local, 16), 0);
  EXPECT_EQ(settings.AccessPoint.StationPort, 4321);
  EXPECT_EQ(std::memcmp(settings.AccessPoint.RemoteAddress.Addr, kServer6.bytes.data(), 16), 0);
  EXPECT_EQ(instance_->Tcp6Tuning.KeepAliveTime, 7200u);

  // AwaitTcpOpen connects without a handshake, which is why no TLS answers are scripted and the
  // fake can be attached afterwards.
  ASSERT_EQ(AwaitTcpOpen(instance_), EFI_SUCCESS);
  EXPECT_EQ(instance_->State, UINTN(HttpStateConnected));
  ASSERT_EQ(rig_->UseTls(tls_), EFI_SUCCESS);
  // UseTls has created the TLS I/O tokens by now, in the TCP6 set.
  EXPECT_NE(instance_->TlsRxToken6.CompletionToken.Event, nullptr);

  // Nothing of the TCP4 set was touched.
  EXPECT_EQ(instance_->Tcp4OpenToken.CompletionToken.Event, nullptr);
  EXPECT_EQ(instance_->Tcp4ShutToken.CompletionToken.Event, nullptr);
  EXPECT_EQ(wrap->Tcp4SendToken.CompletionToken.Event, nullptr);
  EXPECT_EQ(instance_->TlsRxToken4.CompletionToken.Event, nullptr);
  EXPECT_EQ(instance_->TlsTxToken4.CompletionToken.Event, nullptr);
  EXPECT_EQ(instance_->Tcp4Settings.ControlOption, nullptr);

  ASSERT_EQ(ShutConnection(instance_), EFI_SUCCESS);
  EXPECT_EQ(instance_->State, UINTN(HttpStateDisconnected));
}

TEST_F(TcpConnectionTest, AConfigurationTcpRefusesIsReturnedWithNothingCreated) {
  MakeRig();
  HttpTokenWrap *wrap = rig_->NewWrap();
  ASSERT_EQ(rig_->ApplySettings(kServer4, wrap), EFI_SUCCESS);
  // Kept to compare handles later: an equal handle shows that the failed call neither replaced nor
  // cleared the event of the first configuration.
  EFI_EVENT open_event = instance_->Tcp4OpenToken.CompletionToken.Event;
  // A configured child refuses a second configuration.
  HttpTokenWrap *second = rig_->NewWrap();
  // Called directly on the instance that is already configured, with a fresh wrap, so a send event
  // made by this call would show up in that wrap.
  EFI_STATUS status = ApplyTcp4Settings(instance_, second);
  EXPECT_TRUE(EFI_ERROR(status));
  EXPECT_EQ(instance_->Tcp4OpenToken.CompletionToken.Event, open_event);
  EXPECT_EQ(second->Tcp4SendToken.CompletionToken.Event, nullptr);
}

TEST_F(TcpConnectionTest, ARefusedConnectLeavesTheStateAsItWas) {
  MakeRig();
  rig_->fabric()->Listen(kServer4, [](const LinkAddress &) { return host::net::FabricAnswer::Refuse(); });
  ASSERT_EQ(rig_->ApplySettings(kServer4, rig_->NewWrap()), EFI_SUCCESS);
  EXPECT_EQ(AwaitTcpOpen(instance_), EFI_CONNECTION_REFUSED);
  EXPECT_EQ(instance_->State, UINTN(HttpStateTransportSet));
  // The full open passes the refusal on unchanged. It can be tried right after the first attempt
  // because the state is still HttpStateTransportSet.
  EXPECT_EQ(OpenTcp4Connection(instance_), EFI_CONNECTION_REFUSED);
  EXPECT_EQ(instance_->State, UINTN(HttpStateTransportSet));
}

TEST_F(TcpConnectionTest, AnUnansweredConnectEndsWithTheConnectionTimeOut) {
  MakeRig();
  // The peer gives no answer at all, so what ends the wait is TCP's own ConnectionTimeout of 60
  // seconds from the tuning.
  rig_->fabric()->Listen(kServer4, [](const LinkAddress &) { return host::net::FabricAnswer::Ignore(); });
  ASSERT_EQ(rig_->ApplySettings(kServer4, rig_->NewWrap()), EFI_SUCCESS);
  // Time is read from the firmware's virtual clock, so the minute that passes is a simulated one.
  uint64_t start = firmware().clock().Now();
  EXPECT_EQ(AwaitTcpOpen(instance_), EFI_TIMEOUT);
  EXPECT_GE(firmware().clock().Now() - start, 60 * host::kTicksPerSecond);
}

TEST_F(TcpConnectionTest, OpeningNeedsAConfiguredTransport) {
  MakeRig();
  EXPECT_EQ(instance_->State, UINTN(HttpStateConfigured));
  EXPECT_EQ(OpenTcp4Connection(instance_), EFI_NOT_READY);
  // The state is forced forward so that the missing protocol pointer is the one thing left to
  // refuse the open. This shows that both conditions are checked.
  instance_->State = HttpStateTransportSet;
  EFI_TCP4_PROTOCOL *tcp = instance_->Tcp4Interface;
  instance_->Tcp4Interface = nullptr;
  EXPECT_EQ(OpenTcp4Connection(instance_), EFI_NOT_READY);
  // Pointer and state are put back before the rig is destroyed, so the teardown sees the instance
  // as it was set up.
  instance_->Tcp4Interface = tcp;
  instance_->State = HttpStateConfigured;
  EXPECT_EQ(OpenTcp6Connection(instance_), EFI_NOT_READY);
}

TEST_F(TcpConnectionTest, ANewConnectionGetsAHandshakeUnderTheTimer) {
  MakeRig();
  ScriptHandshake();
  // The peer waits for HELLO before it sends its handshake record, which ties the server's answer
  // to the client's first output.
  Serve(kServer4, PeerScript().Expect("HELLO").Send(TlsRecord(22, "server")));
  ASSERT_EQ(rig_->ApplySettings(kServer4, rig_->NewWrap()), EFI_SUCCESS);
  ASSERT_EQ(rig_->UseTls(tls_), EFI_SUCCESS);
  // Configuring and attaching TLS create no timer; it first appears during the open.
  EXPECT_EQ(instance_->TimeoutTimer, nullptr);
  ASSERT_EQ(OpenTcp4Connection(instance_), EFI_SUCCESS);
  EXPECT_EQ(instance_->State, UINTN(HttpStateConnected));
  EXPECT_EQ(instance_->TlsState, UINT32(EfiTlsSessionDataTransferring));
  // The timer exists for later use and is disarmed.
  ASSERT_NE(instance_->TimeoutTimer, nullptr);
  // One second more than the 60-second handshake limit: a timer that was still armed would have
  // fired by then.
  firmware().Advance(61 * host::kTicksPerSecond);
  EXPECT_FALSE(firmware().events().IsSignaled(instance_->TimeoutTimer));
}

TEST_F(TcpConnectionTest, AnEstablishedConnectionIsReusedWithoutConnectOrHandshake) {
  MakeRig();
  ScriptHandshake();
  Serve(kServer4, PeerScript().Expect("HELLO").Send(TlsRecord(22, "server")));
  ASSERT_EQ(rig_->ApplySettings(kServer4, rig_->NewWrap()), EFI_SUCCESS);
  ASSERT_EQ(rig_->UseTls(tls_), EFI_SUCCESS);
  ASSERT_EQ(OpenTcp4Connection(instance_), EFI_SUCCESS);
  // The scripted answers are used up by now. The unchanged call count below proves that the second
  // open did not start another handshake.
  size_t calls = tls_.build_calls;
  ASSERT_EQ(OpenTcp4Connection(instance_), EFI_SUCCESS);
  EXPECT_EQ(rig_->fabric()->Connections().size(), 1u);
  EXPECT_EQ(tls_.build_calls, calls);
}

TEST_F(TcpConnectionTest, AConnectionTheServerClosedIsShutAndOpenedAnew) {
  MakeRig();
  // Two scripts, because the reopened connection performs a handshake of its own: 2 x 2 = 4
  // answers.
  ScriptHandshake();
  ScriptHandshake();
  Serve(kServer4, PeerScript().Expect("HELLO").Send(TlsRecord(22, "server")).Finish());
  ASSERT_EQ(rig_->ApplySettings(kServer4, rig_->NewWrap()), EFI_SUCCESS);
  ASSERT_EQ(rig_->UseTls(tls_), EFI_SUCCESS);
  ASSERT_EQ(OpenTcp4Connection(instance_), EFI_SUCCESS);
  // Let the FIN arrive: the connection is now in a closing state.
  rig_->PollUntil([&] {
    // Starts as a state other than the one awaited, so the loop cannot end on a value that
    // GetModeData did not write.
    EFI_TCP4_CONNECTION_STATE state = Tcp4StateClosed;
    instance_->Tcp4Interface->GetModeData(instance_->Tcp4Interface, &state, nullptr, nullptr, nullptr, nullptr);
    return state == Tcp4StateCloseWait;
  });
  ASSERT_EQ(OpenTcp4Connection(instance_), EFI_SUCCESS);
  auto &connections = rig_->fabric()->Connections();
  // The connections are listed in the order they were made: index 0 is the one the server closed,
  // index 1 its replacement.
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_TRUE(connections[0]->ClientReset());  // the abortive close
  EXPECT_EQ(tls_.build_inputs.size(), 4u);     // two handshakes of two calls each
  EXPECT_EQ(instance_->State, UINTN(HttpStateConnected));
}

TEST_F(TcpConnectionTest, AFailedHandshakeClosesTheTlsTokensAndLeavesTheConnectionOpen) {
  MakeRig();
  // The second answer has output and an error state together, as when a TLS session reports its
  // failure to the peer with an alert.
  tls_.build_answers = {{.output = "HELLO"}, {.output = "ALERT", .state_after = EfiTlsSessionError}};
  Serve(kServer4, PeerScript().Expect("HELLO").Send(TlsRecord(22, "bad")));
  ASSERT_EQ(rig_->ApplySettings(kServer4, rig_->NewWrap()), EFI_SUCCESS);
  ASSERT_EQ(rig_->UseTls(tls_), EFI_SUCCESS);
  EXPECT_EQ(OpenTcp4Connection(instance_), EFI_ABORTED);
  EXPECT_EQ(instance_->TlsTxToken4.CompletionToken.Event, nullptr);
  EXPECT_EQ(instance_->TlsRxToken4.CompletionToken.Event, nullptr);
  // A failed handshake undoes the TLS tokens but not the TCP connection, so the instance still
  // counts as connected and closing it remains a separate step.
  EXPECT_EQ(instance_->State, UINTN(HttpStateConnected));
  EXPECT_FALSE(rig_->fabric()->Connections()[0]->Closed());
}

TEST_F(TcpConnectionTest, AHandshakeTheServerNeverAnswersTimesOutAfterSixtySeconds) {
  MakeRig();
  // One answer is enough: the server sends no record, so the fake is not asked for a second
  // output.
  tls_.build_answers = {{.output = "HELLO"}};
  Serve(kServer4, PeerScript().Expect("HELLO"));
  ASSERT_EQ(rig_->ApplySettings(kServer4, rig_->NewWrap()), EFI_SUCCESS);
  ASSERT_EQ(rig_->UseTls(tls_), EFI_SUCCESS);
  uint64_t start = firmware().clock().Now();
  EXPECT_EQ(OpenTcp4Connection(instance_), EFI_TIMEOUT);
  uint64_t waited = firmware().clock().Now() - start;
  EXPECT_GE(waited, 60 * host::kTicksPerSecond);
  // The upper bound shows that a single 60-second wait took place. Connecting and sending HELLO
  // must fit into the remaining second.
  EXPECT_LT(waited, 61 * host::kTicksPerSecond);
  EXPECT_EQ(instance_->TlsRxToken4.CompletionToken.Event, nullptr);
}

TEST_F(TcpConnectionTest, ShuttingClosesAbortivelyOnlyAConnectedInstance) {
  MakeRig();
  Serve(kServer4, PeerScript());
  // Not connected: nothing is closed, the state still becomes disconnected.
  EXPECT_EQ(ShutConnection(instance_), EFI_SUCCESS);
  EXPECT_EQ(instance_->State, UINTN(HttpStateDisconnected));

  // The instance is Disconnected after the call above, and connecting works from that state too.
  ASSERT_EQ(rig_->Connect(kServer4, rig_->NewWrap()), EFI_SUCCESS);
  ASSERT_EQ(instance_->State, UINTN(HttpStateConnected));
  EXPECT_EQ(ShutConnection(instance_), EFI_SUCCESS);
  EXPECT_TRUE(instance_->Tcp4ShutToken.AbortOnClose);
  EXPECT_EQ(instance_->State, UINTN(HttpStateDisconnected));
  // The reset has to travel through the fabric before the peer sees it, so the test polls for it
  // although ShutConnection has already returned.
  rig_->PollUntil([&] { return rig_->fabric()->Connections()[0]->ClientReset(); });
  EXPECT_TRUE(rig_->fabric()->Connections()[0]->ClientReset());

  // A disconnected instance connects again.
  EXPECT_EQ(AwaitTcpOpen(instance_), EFI_SUCCESS);
  // The second connect needed no new ApplySettings: the configuration survives the abortive close.
  EXPECT_EQ(rig_->fabric()->Connections().size(), 2u);
}

}  // namespace
}  // namespace tessaro::testing
