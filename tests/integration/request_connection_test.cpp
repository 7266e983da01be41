// Which connection a request goes out on: the instance keeps one, reused
// while host name (byte for byte) and port stay the same and the TLS
// session transfers data, and replaced otherwise. The origins record on
// which of their connections each request arrived.
#include <gtest/gtest.h>

#include <string>

#include "host/net/host_table.h"
#include "host/testing/origin_server.h"
#include "support/firmware_fixture.h"
#include "support/https_rig.h"

namespace {

using tessaro::host::FirmwareTest;
using tessaro::origin::OriginOptions;
using tessaro::origin::OriginServer;
using tessaro::testing::CallerRequest;
using tessaro::testing::HttpsRig;

OriginOptions Named(std::vector<std::string> names) {
  OriginOptions options;
  options.host_names = std::move(names);
  return options;
}

class RequestConnectionTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    first_.Start();
    // Each origin makes its own CA; the rig trusts both.
    second_.Start();
    rig_ = std::make_unique<HttpsRig>(
        firmware(), tessaro::testing::HttpsRigOptions{
                        .trusted_ca_pem = {first_.pki().ca_certificate_pem, second_.pki().ca_certificate_pem}});
    ASSERT_EQ(rig_->Status(), EFI_SUCCESS) << rig_->Failure();
    ASSERT_TRUE(rig_->controller().Hosts().Add("localhost", "127.0.0.1"));
  }
  void TearDown() override {
    rig_.reset();
    first_.Stop();
    second_.Stop();
    FirmwareTest::TearDown();
  }

  // Sends GET `url` and waits until `origin` has seen it.
  void Get(OriginServer &origin, const std::string &url) {
    SCOPED_TRACE(url);
    const size_t before = origin.Requests().size();
    CallerRequest &call = rig_->NewRequest(HttpMethodGet, url, {{"Host", "h"}});
    ASSERT_EQ(rig_->Request(call), EFI_SUCCESS);
    ASSERT_TRUE(rig_->PollUntil([&] { return call.signals > 0 && origin.Requests().size() > before; }));
    EXPECT_EQ(call.signals, 1);
    EXPECT_EQ(call.token.Status, EFI_SUCCESS);
  }

  // The connection the latest request of `origin` came on.
  static uint64_t LastConnection(OriginServer &origin) { return origin.Requests().back().connection; }

  std::string At(const OriginServer &origin, const std::string &host, const std::string &path) {
    return "https://" + host + ":" + std::to_string(origin.port()) + path;
  }

  OriginServer first_{Named({"localhost", "LOCALHOST", "127.0.0.1"})};
  OriginServer second_{Named({"localhost", "127.0.0.1"})};
  std::unique_ptr<HttpsRig> rig_;
};

TEST_F(RequestConnectionTest, SameHostAndPortReuseTheConnection) {
  Get(first_, At(first_, "127.0.0.1", "/1"));
  const uint64_t connection = LastConnection(first_);
  Get(first_, At(first_, "127.0.0.1", "/2?x"));
  Get(first_, At(first_, "127.0.0.1", "/3"));
  EXPECT_EQ(LastConnection(first_), connection);
  EXPECT_EQ(first_.Connections().size(), 1u);
}

TEST_F(RequestConnectionTest, AnotherPortReconnects) {
  Get(first_, At(first_, "127.0.0.1", "/1"));
  Get(second_, At(second_, "127.0.0.1", "/2"));
  Get(first_, At(first_, "127.0.0.1", "/3"));
  EXPECT_EQ(first_.Connections().size(), 2u);
  EXPECT_EQ(second_.Connections().size(), 1u);
}

// A name that resolves to the same address is another server all the same;
// so is the same name in other letters.
TEST_F(RequestConnectionTest, AnotherHostNameOrItsLetterCaseReconnects) {
  Get(first_, At(first_, "127.0.0.1", "/literal"));
  Get(first_, At(first_, "localhost", "/name"));
  Get(first_, At(first_, "LOCALHOST", "/capitals"));
  Get(first_, At(first_, "LOCALHOST", "/again"));
  auto requests = first_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_NE(requests[0].connection, requests[1].connection);
  EXPECT_NE(requests[1].connection, requests[2].connection);
  EXPECT_EQ(requests[2].connection, requests[3].connection);
  EXPECT_EQ(first_.Connections().size(), 3u);
}

// A TLS session that left the transferring state (a failed exchange) is
// not reused even for the same server.
TEST_F(RequestConnectionTest, SessionOutOfTransferReconnects) {
  Get(first_, At(first_, "127.0.0.1", "/1"));
  rig_->instance()->TlsState = EfiTlsSessionClosing;
  Get(first_, At(first_, "127.0.0.1", "/2"));
  EXPECT_EQ(first_.Connections().size(), 2u);
  EXPECT_EQ(rig_->instance()->TlsState, EfiTlsSessionDataTransferring);
}

// A server that closed its end after answering: the next request for it
// finds the connection closing and opens a new one.
TEST_F(RequestConnectionTest, ConnectionClosedByTheServerIsOpenedAgain) {
  CallerRequest &closing = rig_->NewRequest(HttpMethodGet, At(first_, "127.0.0.1", "/status/200?close=1"),
                                            {{"Host", "h"}, {"Connection", "close"}});
  ASSERT_EQ(rig_->Request(closing), EFI_SUCCESS);
  ASSERT_TRUE(rig_->PollUntil([&] { return closing.signals > 0 && first_.Connections().size() == 1; }));
  // Wait for the server's close to reach the driver's TCP child.
  EFI_TCP4_PROTOCOL *tcp = rig_->instance()->Tcp4Interface;
  ASSERT_TRUE(rig_->PollUntil([&] {
    EFI_TCP4_CONNECTION_STATE state = Tcp4StateEstablished;
    tcp->GetModeData(tcp, &state, nullptr, nullptr, nullptr, nullptr);
    return state != Tcp4StateEstablished;
  }));
  Get(first_, At(first_, "127.0.0.1", "/after"));
  EXPECT_EQ(first_.Connections().size(), 2u);
}

// A TLS protocol that cannot close its sessions: every close_notify fails.
EFI_TLS_SET_SESSION_DATA gSetSessionData = nullptr;
EFI_STATUS EFIAPI RefuseClosing(EFI_TLS_PROTOCOL *This, EFI_TLS_SESSION_DATA_TYPE Type, VOID *Data, UINTN Size) {
  if (Type == EfiTlsSessionState && *static_cast<EFI_TLS_SESSION_STATE *>(Data) == EfiTlsSessionClosing) {
    return EFI_DEVICE_ERROR;
  }
  return gSetSessionData(This, Type, Data, Size);
}

// A reconnect whose TLS close fails reports that failure, but the old
// connection is taken down all the same, its TLS child with it: the next
// request for the new server connects to it over a child of its own.
TEST_F(RequestConnectionTest, FailedTlsCloseStillEndsTheOldConnection) {
  Get(first_, At(first_, "127.0.0.1", "/old"));
  EFI_TLS_PROTOCOL *tls = rig_->instance()->TlsInterface;
  gSetSessionData = tls->SetSessionData;
  tls->SetSessionData = RefuseClosing;
  CallerRequest &moved = rig_->NewRequest(HttpMethodGet, At(second_, "127.0.0.1", "/moved"), {{"Host", "h"}});
  EXPECT_EQ(rig_->Request(moved), EFI_DEVICE_ERROR);
  EXPECT_EQ(rig_->instance()->TlsChild, nullptr);
  Get(second_, At(second_, "127.0.0.1", "/after"));
  EXPECT_NE(rig_->instance()->TlsInterface->SetSessionData, RefuseClosing);
  EXPECT_EQ(moved.signals, 0);
  EXPECT_EQ(first_.Requests().size(), 1u);
  ASSERT_EQ(second_.Requests().size(), 1u);
  EXPECT_EQ(second_.Requests()[0].target, "/after");
}

}  // namespace
