// The EFI_TCP4_PROTOCOL / EFI_TCP6_PROTOCOL tables themselves: what they
// refuse, what GetModeData reports, and the fabric back end driven through
// the firmware's events and virtual clock.
#include <gtest/gtest.h>

#include "host/net/fabric.h"
#include "support/firmware_fixture.h"
#include "support/scripted_peer.h"
#include "support/tcp_api.h"

namespace tessaro::host {
namespace {

using testing::PeerReport;
using testing::PeerScript;
using testing::ServeScript;
using testing::TcpClient;
using testing::Tcp4Family;
using testing::Tcp6Family;

// Runs the protocol tables on the fabric back end with a virtual clock, so delays and timeouts of
// many seconds can be tested without real sockets.
class TcpProtocolTest : public VirtualClockFirmwareTest {
 protected:
  NetworkController& Controller() {
    if (!controller_) {
      // The back end is fixed when the controller is constructed, so it has to be chosen here,
      // before the first client is created.
      NetworkControllerOptions options;
      options.backend = NetBackend::kFabric;
      controller_ = std::make_unique<NetworkController>(firmware(), options);
    }
    return *controller_;
  }
  void TearDown() override {
    controller_.reset();
    VirtualClockFirmwareTest::TearDown();
  }

  static constexpr uint8_t kServer4[4] = {192, 0, 2, 1};
  std::unique_ptr<NetworkController> controller_;
  // Passed to ServeScript, which records how each scripted peer fared; a test can then check that
  // the peer saw what it expected.
  std::shared_ptr<std::vector<PeerReport>> reports_ = std::make_shared<std::vector<PeerReport>>();
};

TEST_F(TcpProtocolTest, ConfigureRefusesWhatItCannotServe) {
  TcpClient<Tcp4Family> client(firmware(), Controller());
  EFI_TCP4_PROTOCOL* tcp = client.tcp();
  struct Case {
    const char* name;
    void (*edit)(EFI_TCP4_CONFIG_DATA&);
    EFI_STATUS expected;
  };
  // Each edit spoils one aspect of a configuration that is otherwise accepted, so the expected
  // status can be traced to that change. The lambdas capture nothing, which lets them convert to
  // the plain function pointer in Case.
  const Case cases[] = {
      {"passive open", [](EFI_TCP4_CONFIG_DATA& c) { c.AccessPoint.ActiveFlag = FALSE; }, EFI_UNSUPPORTED},
      {"no remote port", [](EFI_TCP4_CONFIG_DATA& c) { c.AccessPoint.RemotePort = 0; }, EFI_INVALID_PARAMETER},
      {"no remote address", [](EFI_TCP4_CONFIG_DATA& c) { c.AccessPoint.RemoteAddress = {}; }, EFI_INVALID_PARAMETER},
      {"own address without a mask",
       [](EFI_TCP4_CONFIG_DATA& c) {
         c.AccessPoint.UseDefaultAddress = FALSE;
         c.AccessPoint.StationAddress = {{10, 0, 0, 2}};
         c.AccessPoint.SubnetMask = {{255, 0, 255, 0}};
       },
       EFI_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built afresh for each case, so that one edit does not carry over into the next.
    EFI_TCP4_CONFIG_DATA config = Tcp4Family::Active(kServer4, 443, nullptr);
    c.edit(config);
    EXPECT_EQ(tcp->Configure(tcp, &config), c.expected);
  }
  EFI_TCP4_CONFIG_DATA config = Tcp4Family::Active(kServer4, 443, nullptr);
  // The unedited configuration is accepted, which shows that the edits caused the refusals and
  // that those left the child unconfigured.
  ASSERT_EQ(tcp->Configure(tcp, &config), EFI_SUCCESS);
  EXPECT_EQ(tcp->Configure(tcp, &config), EFI_ACCESS_DENIED);
  // A null configuration resets the child; without it the next Configure would be denied like the
  // one above.
  EXPECT_EQ(tcp->Configure(tcp, nullptr), EFI_SUCCESS);
  EXPECT_EQ(tcp->Configure(tcp, &config), EFI_SUCCESS);
}

TEST_F(TcpProtocolTest, IoWithMalformedTokensIsRefusedAndNeverSignalled) {
  TcpClient<Tcp4Family> client(firmware(), Controller());
  EFI_TCP4_PROTOCOL* tcp = client.tcp();
  auto* wait = client.NewWait();
  char byte = 'x';
  EFI_TCP4_IO_TOKEN token{};
  token.CompletionToken.Event = wait->event;
  EFI_TCP4_TRANSMIT_DATA tx{};
  tx.DataLength = 1;
  tx.FragmentCount = 1;
  tx.FragmentTable[0] = {1, &byte};
  token.Packet.TxData = &tx;
  // The token is well formed for a transmit, so what is refused here is I/O on a child that has
  // not been configured.
  EXPECT_EQ(tcp->Transmit(tcp, &token), EFI_NOT_STARTED);
  EXPECT_EQ(tcp->Receive(tcp, &token), EFI_NOT_STARTED);

  // The child must be connected before the malformed tokens are tried, or the calls would fail
  // with EFI_NOT_STARTED before showing anything about the token.
  Controller().Fabric()->Listen(net::LinkAddress::V4(192, 0, 2, 1, 443), ServeScript(PeerScript(), reports_));
  ASSERT_EQ(client.Configure(443, {192, 0, 2, 1}), EFI_SUCCESS);
  ASSERT_EQ(client.Connect(), EFI_SUCCESS);
  struct Case {
    const char* name;
    void (*edit)(EFI_TCP4_TRANSMIT_DATA&);
  };
  // The base data is one fragment of 1 byte with a DataLength of 1. Raising DataLength to 2, for
  // example, breaks the rule that it equals the sum of the fragment lengths.
  const Case cases[] = {
      {"no fragments", [](EFI_TCP4_TRANSMIT_DATA& d) { d.FragmentCount = 0; }},
      {"length is not the fragments' sum", [](EFI_TCP4_TRANSMIT_DATA& d) { d.DataLength = 2; }},
      {"fragment without a buffer", [](EFI_TCP4_TRANSMIT_DATA& d) { d.FragmentTable[0].FragmentBuffer = nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EFI_TCP4_TRANSMIT_DATA bad = tx;
    c.edit(bad);
    token.Packet.TxData = &bad;
    EXPECT_EQ(tcp->Transmit(tcp, &token), EFI_INVALID_PARAMETER);
  }
  // TxData and RxData share storage in the token's union, so clearing one also leaves the receive
  // below without a descriptor.
  token.Packet.TxData = nullptr;
  EXPECT_EQ(tcp->Transmit(tcp, &token), EFI_INVALID_PARAMETER);
  EXPECT_EQ(tcp->Receive(tcp, &token), EFI_INVALID_PARAMETER);
  EFI_TCP4_RECEIVE_DATA rx{};
  rx.FragmentCount = 1;
  // DataLength is zero as well, so the length agrees with the fragments and only the empty size is
  // left to refuse.
  rx.FragmentTable[0] = {0, &byte};
  token.Packet.RxData = &rx;
  EXPECT_EQ(tcp->Receive(tcp, &token), EFI_INVALID_PARAMETER) << "a receive of no bytes";
  EXPECT_EQ(tcp->Transmit(tcp, nullptr), EFI_INVALID_PARAMETER);
  // The same event was used for every token above. A refused call reports its error through the
  // return value alone and must not complete the token too.
  EXPECT_FALSE(wait->done);
}

TEST_F(TcpProtocolTest, GetModeDataReportsStateAndConfiguration) {
  TcpClient<Tcp6Family> client(firmware(), Controller());
  EFI_TCP6_PROTOCOL* tcp = client.tcp();
  // Starts from a different state, so that reading Closed afterwards proves the call wrote it even
  // though it returned EFI_NOT_STARTED.
  EFI_TCP6_CONNECTION_STATE state = Tcp6StateEstablished;
  EXPECT_EQ(tcp->GetModeData(tcp, &state, nullptr, nullptr, nullptr, nullptr), EFI_NOT_STARTED);
  EXPECT_EQ(state, Tcp6StateClosed);

  std::vector<uint8_t> server(16, 0);
  server[0] = 0x20;
  server[1] = 0x01;
  server[15] = 7;
  ASSERT_EQ(client.Configure(8443, server), EFI_SUCCESS);
  EFI_TCP6_OPTION option{};
  EFI_TCP6_CONFIG_DATA config{};
  // The caller supplies the memory for the options: GetModeData fills the structure this points to
  // and leaves the pointer itself alone.
  config.ControlOption = &option;
  EFI_IP6_MODE_DATA ip6{};
  ASSERT_EQ(tcp->GetModeData(tcp, &state, &config, &ip6, nullptr, nullptr), EFI_SUCCESS);
  // Configuring alone opens no connection, so the state is still Closed although the call now
  // succeeds.
  EXPECT_EQ(state, Tcp6StateClosed);
  EXPECT_EQ(config.AccessPoint.RemotePort, 8443);
  EXPECT_EQ(config.AccessPoint.RemoteAddress.Addr[15], 7);
  EXPECT_EQ(config.HopLimit, 255);
  EXPECT_EQ(config.ControlOption, &option) << "options go where the caller points";
  EXPECT_EQ(option.ConnectionTimeout, 10u);
  EXPECT_TRUE(ip6.IsConfigured);
}

TEST_F(TcpProtocolTest, FabricDelaysRunOnTheVirtualClockWhilePollWaits) {
  // The peer waits for "ping", lets 30 virtual seconds pass and only then answers.
  Controller().Fabric()->Listen(net::LinkAddress::V4(192, 0, 2, 1, 443),
                                ServeScript(PeerScript().Expect("ping").Delay(30 * kTicksPerSecond).Send("pong"),
                                            reports_));
  TcpClient<Tcp4Family> client(firmware(), Controller());
  ASSERT_EQ(client.Configure(443, {192, 0, 2, 1}), EFI_SUCCESS);
  ASSERT_EQ(client.Connect(), EFI_SUCCESS);
  // The text goes out in two pieces, and the peer has to see them joined in order as "ping" or its
  // script does not advance.
  ASSERT_EQ(client.Send({"pi", "ng"}), EFI_SUCCESS);
  // Taken after the send, so the difference measures the wait inside Receive.
  const Ticks before = firmware().clock().Now();
  std::string bytes;
  // There is room for 16 bytes but only 4 arrive: a receive completes with what is available and
  // does not wait to fill the buffer.
  ASSERT_EQ(client.Receive(16, &bytes), EFI_SUCCESS);
  EXPECT_EQ(bytes, "pong");
  EXPECT_GE(firmware().clock().Now() - before, 30 * kTicksPerSecond);
  EXPECT_TRUE((*reports_)[0].done) << (*reports_)[0].failure;
}

TEST_F(TcpProtocolTest, NeverAnsweredConnectTimesOutOnTheVirtualClock) {
  // Ignoring the attempt, neither accepting nor refusing it, leaves the connection timeout as the
  // only way for Connect to end.
  Controller().Fabric()->Listen(net::LinkAddress::V4(192, 0, 2, 1, 443),
                                [](const net::LinkAddress&) { return net::FabricAnswer::Ignore(); });
  TcpClient<Tcp4Family> client(firmware(), Controller());
  ASSERT_EQ(client.Configure(443, {192, 0, 2, 1}), EFI_SUCCESS);  // ConnectionTimeout 10 s
  const Ticks before = firmware().clock().Now();
  EXPECT_EQ(client.Connect(), EFI_TIMEOUT);
  // A lower bound, because the clock may step past the deadline before the timeout is noticed.
  EXPECT_GE(firmware().clock().Now() - before, 10 * kTicksPerSecond);
}

TEST_F(TcpProtocolTest, DestroyingAChildAbortsItsPendingTokens) {
  // The script has no steps, so the peer sends nothing and the receive below stays pending.
  Controller().Fabric()->Listen(net::LinkAddress::V4(192, 0, 2, 1, 443), ServeScript(PeerScript(), reports_));
  auto client = std::make_unique<TcpClient<Tcp4Family>>(firmware(), Controller());
  ASSERT_EQ(client->Configure(443, {192, 0, 2, 1}), EFI_SUCCESS);
  ASSERT_EQ(client->Connect(), EFI_SUCCESS);
  EFI_TCP4_PROTOCOL* tcp = client->tcp();
  auto* wait = client->NewWait();
  char buffer[8];
  EFI_TCP4_RECEIVE_DATA rx{};
  rx.DataLength = 8;
  rx.FragmentCount = 1;
  rx.FragmentTable[0] = {8, buffer};
  EFI_TCP4_IO_TOKEN token{};
  token.CompletionToken.Event = wait->event;
  token.Packet.RxData = &rx;
  ASSERT_EQ(tcp->Receive(tcp, &token), EFI_SUCCESS);
  EFI_SERVICE_BINDING_PROTOCOL* binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(
      firmware().protocols().Find(Controller().Handle(), gEfiTcp4ServiceBindingProtocolGuid));
  // The child is destroyed through the service binding while the client object still exists, so
  // the abort comes from the protocol and not from the helper's own cleanup.
  ASSERT_EQ(binding->DestroyChild(binding, client->child()), EFI_SUCCESS);
  // Checked with no poll in between: the token has to be completed before DestroyChild returns,
  // since nothing could complete it afterwards.
  EXPECT_TRUE(wait->done);
  EXPECT_EQ(token.CompletionToken.Status, EFI_ABORTED);
  // Done explicitly because the token, descriptor and buffer were declared after the client and
  // would otherwise leave scope before it.
  client.reset();
}

}  // namespace
}  // namespace tessaro::host
