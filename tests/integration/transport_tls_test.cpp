// The transport and record layer against real TLS: an instance configured
// through the driver gets a TLS child of the host's OpenSSL service, sets up
// its session, connects, runs the handshake (TLS 1.2 and 1.3), sends an
// encrypted request and reads back the header block; over the in-memory
// fabric to an OpenSSL server in the test, and over loopback sockets to the
// test origin.

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "efi/efi_signature_list.h"
#include "host/testing/origin_server.h"
#include "host/tls/tls_service.h"
#include "support/certs.h"
#include "support/firmware_fixture.h"
#include "support/tls_fabric_peer.h"
#include "support/transport_rig.h"
#include "tcp/tcp_connection.h"
#include "tcp/tcp_events.h"
#include "tls/tls_record_io.h"
#include "tls/tls_session.h"

namespace tessaro::testing {
namespace {

using host::net::LinkAddress;

// A "TlsCaCertificate" variable trusting one DER certificate.
std::vector<uint8_t> TrustList(const std::vector<uint8_t> &der) {
  EFI_SIGNATURE_LIST list{gEfiCertX509Guid, UINT32(28 + 16 + der.size()), 0, UINT32(16 + der.size())};
  std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t *>(&list), reinterpret_cast<const uint8_t *>(&list) + 28);
  bytes.insert(bytes.end(), 16, 0x5A);  // the owner of a user-enrolled entry does not matter
  bytes.insert(bytes.end(), der.begin(), der.end());
  return bytes;
}

std::vector<uint8_t> PemToDer(const std::string &pem) {
  BIO *bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
  X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  unsigned char *der = nullptr;
  int length = i2d_X509(certificate, &der);
  std::vector<uint8_t> bytes(der, der + (length > 0 ? length : 0));
  OPENSSL_free(der);
  X509_free(certificate);
  return bytes;
}

// The steps a Request takes on a new connection, as the driver's operations.
class HttpsSession {
 public:
  HttpsSession(host::Firmware &firmware, TransportRig &rig) : firmware_(firmware), rig_(rig) {}
  ~HttpsSession() {
    FreePoolBytes(header_);
    if (timer_ != nullptr) gBS->CloseEvent(timer_);
  }

  // TLS child and session for `host_name`, trusting `ca_der`.
  EFI_STATUS SetUp(const std::string &host_name, const std::vector<uint8_t> &ca_der) {
    std::vector<uint8_t> trust = TrustList(ca_der);
    firmware_.variables().Put(u"TlsCaCertificate", gEfiTlsCaCertificateGuid, std::span(trust));
    HttpInstance *instance = rig_.instance();
    instance->HttpsActive = TRUE;
    instance->TlsChild = TlsMakeChild(rig_.Agent(), &instance->TlsServiceBinding, &instance->TlsInterface,
                                      &instance->TlsConfigInterface);
    if (instance->TlsChild == nullptr) return EFI_DEVICE_ERROR;
    instance->ServerHostName = static_cast<CHAR8 *>(AllocatePoolBytes(host_name.size() + 1));
    std::memcpy(instance->ServerHostName, host_name.c_str(), host_name.size() + 1);
    std::string url = "https://" + host_name + "/";
    std::memcpy(instance->UrlBuffer, url.c_str(), url.size() + 1);
    return TlsSetUpSession(instance);
  }

  // TCP configuration, connect and handshake.
  EFI_STATUS Open(const LinkAddress &server) {
    wrap_ = rig_.NewWrap();
    EFI_STATUS status = rig_.ApplySettings(server, wrap_);
    if (EFI_ERROR(status)) return status;
    return server.ipv6 ? OpenTcp6Connection(rig_.instance()) : OpenTcp4Connection(rig_.instance());
  }

  // One request, sent and completed.
  EFI_STATUS Send(const std::string &request) {
    if (wrap_ == nullptr || rig_.TokenDone(wrap_)) {
      wrap_ = rig_.NewWrap();
      EFI_STATUS status = CreateSendEvent(wrap_);
      if (EFI_ERROR(status)) return status;
    }
    EFI_STATUS status = SendRequestBytes(rig_.instance(), wrap_, reinterpret_cast<const UINT8 *>(request.data()),
                                         request.size());
    if (EFI_ERROR(status)) return status;
    EFI_STATUS completion = EFI_NOT_READY;
    if (!rig_.PollUntil([&] { return rig_.TokenDone(wrap_, &completion); })) return EFI_TIMEOUT;
    return completion;
  }

  // The header block of the next response, under a 30-second timer.
  EFI_STATUS ReadHeader() {
    FreePoolBytes(header_);
    header_ = nullptr;
    end_ = nullptr;
    header_size_ = buffer_size_ = 0;
    HttpInstance *instance = rig_.instance();
    instance->HeaderBufferSlot = &header_;
    instance->HeaderEndSlot = &end_;
    if (timer_ == nullptr) gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &timer_);
    gBS->SetTimer(timer_, TimerRelative, 30 * host::kTicksPerSecond);
    EFI_STATUS status = ReadHeaderBlock(instance, &header_size_, &buffer_size_, timer_);
    gBS->SetTimer(timer_, TimerCancel, 0);
    return status;
  }
  // The header block after a successful read; the bytes held after a failed one.
  std::string Header() const { return header_ == nullptr ? "" : std::string(header_, header_size_); }
  // Bytes that arrived behind the header block.
  std::string Surplus() const { return std::string(header_ + header_size_, buffer_size_ - header_size_); }

  // Application data until `count` bytes have come (empty pieces skipped).
  EFI_STATUS ReadBody(size_t count, std::string *body) {
    while (body->size() < count) {
      PacketFragment piece = {};
      EFI_STATUS status = TlsReceiveData(rig_.instance(), &piece, nullptr);
      if (EFI_ERROR(status)) return status;
      body->append(reinterpret_cast<char *>(piece.Data), piece.Length);
      FreePoolBytes(piece.Data);
    }
    return EFI_SUCCESS;
  }

 private:
  host::Firmware &firmware_;
  TransportRig &rig_;
  HttpTokenWrap *wrap_ = nullptr;
  CHAR8 *header_ = nullptr;
  CHAR8 *end_ = nullptr;
  UINTN header_size_ = 0;
  UINTN buffer_size_ = 0;
  EFI_EVENT timer_ = nullptr;
};

std::string Response(const std::string &body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// ---- over the in-memory fabric, to an OpenSSL server in the test ----

struct VersionCase {
  const char *name;
  int version;
  bool ipv6;
};

// On the real clock: the in-memory fabric moves bytes at once either way,
// and the host's virtual clock lets a CheckEvent of an armed timer jump to
// its deadline whenever no network work is due, even while received records
// wait in the TCP child for the next Receive.
class FabricTlsTest : public host::FirmwareTest, public ::testing::WithParamInterface<VersionCase> {
protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    ASSERT_EQ(host::InstallTlsService(firmware()), EFI_SUCCESS);
    chain_ = std::make_unique<test::TestChain>(test::MakeServerChain("origin.test"));
    state_ = std::make_shared<TlsPeerState>();
    state_->server = std::make_unique<test::TlsTestServer>(test::TlsServerOptions{
        .certificate = &chain_->leaf, .chain = {&chain_->intermediate}, .version = GetParam().version});
    server_ = GetParam().ipv6 ? LinkAddress::V6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x44}, 443)
                              : LinkAddress::V4(192, 0, 2, 44, 443);
    rig_ = std::make_unique<TransportRig>(firmware(), TransportRigOptions{.ipv6 = GetParam().ipv6});
    ASSERT_EQ(rig_->Status(), EFI_SUCCESS) << rig_->Failure();
    rig_->fabric()->Listen(server_, ServeTls(state_));
    session_ = std::make_unique<HttpsSession>(firmware(), *rig_);
  }
  void TearDown() override {
    session_.reset();
    rig_.reset();
    FirmwareTest::TearDown();
  }

  void Connect() {
    ASSERT_EQ(session_->SetUp("origin.test", chain_->root.Der()), EFI_SUCCESS);
    ASSERT_EQ(session_->Open(server_), EFI_SUCCESS)
        << "client: " << host::TlsLastFailure(firmware()) << " / " << host::TlsLastVerifyError(firmware())
        << "; server: " << state_->server->failure();
    ASSERT_EQ(rig_->instance()->TlsState, UINT32(EfiTlsSessionDataTransferring));
    // The client's last flight reaches the server on the next poll.
    ASSERT_TRUE(rig_->PollUntil([&] { return state_->server->handshake_done(); }, 1000));
  }

  std::unique_ptr<test::TestChain> chain_;
  std::shared_ptr<TlsPeerState> state_;
  LinkAddress server_;
  std::unique_ptr<TransportRig> rig_;
  std::unique_ptr<HttpsSession> session_;
};

TEST_P(FabricTlsTest, ARequestGoesOutEncryptedAndItsHeaderBlockComesBack) {
  state_->respond = [](const std::string &) { return Response("hello"); };
  Connect();
  EXPECT_EQ(state_->server->server_name(), "origin.test");
  const std::string request = "GET /file HTTP/1.1\r\nHost: origin.test\r\n\r\n";
  ASSERT_EQ(session_->Send(request), EFI_SUCCESS);
  EXPECT_EQ(state_->requests, request);
  ASSERT_EQ(session_->ReadHeader(), EFI_SUCCESS);
  EXPECT_EQ(session_->Header(), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
  std::string body = session_->Surplus();
  ASSERT_EQ(session_->ReadBody(5, &body), EFI_SUCCESS);
  EXPECT_EQ(body, "hello");
}

TEST_P(FabricTlsTest, LargeMessagesRoundTripInManyRecordsBothWays) {
  // The request fills three records; the answer echoes it in several.
  state_->respond = [](const std::string &request) { return Response(request); };
  Connect();
  std::string request = "POST /echo HTTP/1.1\r\nX-Pad: " + std::string(40000, 'p') + "\r\n\r\n";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    request[25] = char('a' + round);
    ASSERT_EQ(session_->Send(request), EFI_SUCCESS);
    ASSERT_EQ(session_->ReadHeader(), EFI_SUCCESS);
    EXPECT_EQ(session_->Header(), "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(request.size()) + "\r\n\r\n");
    std::string body = session_->Surplus();
    ASSERT_EQ(session_->ReadBody(request.size(), &body), EFI_SUCCESS);
    EXPECT_EQ(body, request);
  }
}

TEST_P(FabricTlsTest, ShuttingTheSessionSendsCloseNotify) {
  Connect();
  ASSERT_EQ(TlsShutSession(rig_->instance()), EFI_SUCCESS);
  EXPECT_EQ(rig_->instance()->TlsState, UINT32(EfiTlsSessionClosing));
  rig_->PollUntil([&] { return state_->peer_closed; }, 1000);
  EXPECT_TRUE(state_->peer_closed);
}

TEST_P(FabricTlsTest, TheServersCloseNotifyEndsTheSessionWithoutData) {
  Connect();
  state_->server->Close();
  for (const test::Record &record : state_->server->TakeRecords()) {
    rig_->fabric()->Connections().back()->Send(std::string(record.begin(), record.end()));
  }
  // Session tickets (TLS 1.3) come first and yield nothing; the close
  // then ends the session.
  EFI_STATUS status = EFI_SUCCESS;
  for (int record = 0; record < 8 && status == EFI_SUCCESS; ++record) {
    PacketFragment piece = {};
    status = TlsReceiveData(rig_->instance(), &piece, nullptr);
    EXPECT_EQ(piece.Length, 0u);
    FreePoolBytes(piece.Data);
    if (status == EFI_SUCCESS && rig_->instance()->TlsState != EfiTlsSessionDataTransferring) break;
  }
  EXPECT_TRUE(status == EFI_ABORTED || rig_->instance()->TlsState != EfiTlsSessionDataTransferring);
}

TEST_P(FabricTlsTest, AnUntrustedServerFailsTheHandshake) {
  test::TestChain other = test::MakeServerChain("origin.test");
  ASSERT_EQ(session_->SetUp("origin.test", other.root.Der()), EFI_SUCCESS);
  EXPECT_EQ(session_->Open(server_), EFI_ABORTED);
  EXPECT_NE(rig_->instance()->TlsState, UINT32(EfiTlsSessionDataTransferring));
  EXPECT_FALSE(host::TlsLastFailure(firmware()).empty());
}

TEST_P(FabricTlsTest, AServerForAnotherNameFailsTheHandshake) {
  ASSERT_EQ(session_->SetUp("other.test", chain_->root.Der()), EFI_SUCCESS);
  EXPECT_EQ(session_->Open(server_), EFI_ABORTED);
}

INSTANTIATE_TEST_SUITE_P(Versions, FabricTlsTest,
                         ::testing::Values(VersionCase{"Tls12", TLS1_2_VERSION, false},
                                           VersionCase{"Tls13", TLS1_3_VERSION, false},
                                           VersionCase{"Tls13OverIpv6", TLS1_3_VERSION, true}),
                         [](const ::testing::TestParamInfo<VersionCase> &info) { return info.param.name; });

// Messages the server starts after the handshake arrive as records the
// caller must never see as data: the TLS protocol takes them and answers.

class PostHandshakeTest : public FabricTlsTest {};

TEST_P(PostHandshakeTest, ATls13KeyUpdateIsAnsweredAndDataFlowsOn) {
  state_->before_answer = [](test::TlsTestServer &server) { server.RequestKeyUpdate(); };
  state_->respond = [](const std::string &) { return Response("after"); };
  Connect();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    ASSERT_EQ(session_->Send("GET /again HTTP/1.1\r\nHost: origin.test\r\n\r\n"), EFI_SUCCESS);
    ASSERT_EQ(session_->ReadHeader(), EFI_SUCCESS)
        << "client: " << host::TlsLastFailure(firmware()) << "; server: " << state_->server->failure();
    EXPECT_EQ(session_->Header(), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
    std::string body = session_->Surplus();
    ASSERT_EQ(session_->ReadBody(5, &body), EFI_SUCCESS);
    EXPECT_EQ(body, "after");
  }
  EXPECT_TRUE(state_->server->failure().empty()) << state_->server->failure();
}

INSTANTIATE_TEST_SUITE_P(Versions, PostHandshakeTest,
                         ::testing::Values(VersionCase{"Tls13", TLS1_3_VERSION, false}),
                         [](const ::testing::TestParamInfo<VersionCase> &info) { return info.param.name; });

// A TLS 1.2 HelloRequest is a handshake record after the handshake. The
// client declines it and the server ends the session; none of the record's
// bytes may end up in the header buffer as if they were the response.
class RenegotiationTest : public FabricTlsTest {};

TEST_P(RenegotiationTest, AHelloRequestIsAnsweredByTheTlsLayerNotReturnedAsData) {
  state_->before_answer = [](test::TlsTestServer &server) { server.RequestRenegotiation(); };
  state_->respond = [](const std::string &) { return Response("after"); };
  Connect();
  ASSERT_EQ(session_->Send("GET /again HTTP/1.1\r\nHost: origin.test\r\n\r\n"), EFI_SUCCESS);
  // The HelloRequest and the response were written together: the first
  // yields nothing, the second is the header block, exactly.
  ASSERT_EQ(session_->ReadHeader(), EFI_SUCCESS);
  EXPECT_EQ(session_->Header(), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
  // The TLS layer's answer (it declines) reached the server.
  EXPECT_TRUE(rig_->PollUntil([&] { return !state_->server->failure().empty(); }, 1000));
  EXPECT_EQ(state_->server->failure(), "no renegotiation");
}

INSTANTIATE_TEST_SUITE_P(Versions, RenegotiationTest,
                         ::testing::Values(VersionCase{"Tls12", TLS1_2_VERSION, false}),
                         [](const ::testing::TestParamInfo<VersionCase> &info) { return info.param.name; });

// ---- over loopback sockets, to the test origin ----

struct OriginCase {
  const char *name;
  origin::TlsVersion version;
  const char *expected_version;
};

class LoopbackTlsTest : public host::FirmwareTest, public ::testing::WithParamInterface<OriginCase> {};

TEST_P(LoopbackTlsTest, AnInstanceFetchesAHeaderBlockFromTheTestOrigin) {
  origin::OriginOptions options;
  options.tls_version = GetParam().version;
  origin::OriginServer server(options);
  server.Start();
  ASSERT_EQ(host::InstallTlsService(firmware()), EFI_SUCCESS);
  {
    TransportRig rig(firmware(), {.backend = host::NetBackend::kSockets});
    ASSERT_EQ(rig.Status(), EFI_SUCCESS) << rig.Failure();
    HttpsSession session(firmware(), rig);
    ASSERT_EQ(session.SetUp("localhost", PemToDer(server.pki().ca_certificate_pem)), EFI_SUCCESS);
    EXPECT_EQ(firmware().console().Output(), "User Enrolled TLS CA Certificate is selected\r\n");
    ASSERT_EQ(session.Open(LinkAddress::V4(127, 0, 0, 1, server.port())), EFI_SUCCESS);

    const std::string request = "GET /bytes/100000?seed=3 HTTP/1.1\r\nHost: localhost\r\n\r\n";
    ASSERT_EQ(session.Send(request), EFI_SUCCESS);
    ASSERT_EQ(session.ReadHeader(), EFI_SUCCESS);
    EXPECT_EQ(session.Header().rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << session.Header();
    EXPECT_NE(session.Header().find("Content-Length: 100000\r\n"), std::string::npos);
    std::string body = session.Surplus();
    ASSERT_EQ(session.ReadBody(100000, &body), EFI_SUCCESS);
    EXPECT_EQ(body, origin::MakeContent(100000, 3));

    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].bytes, request);
    ASSERT_EQ(server.Connections().size(), 1u);
    EXPECT_EQ(server.Connections()[0].tls_version, GetParam().expected_version);
    EXPECT_EQ(server.Connections()[0].server_name, "localhost");
    EXPECT_EQ(TlsShutSession(rig.instance()), EFI_SUCCESS);
  }
  server.Stop();
}

INSTANTIATE_TEST_SUITE_P(Versions, LoopbackTlsTest,
                         ::testing::Values(OriginCase{"Tls12", origin::TlsVersion::kTls12, "TLSv1.2"},
                                           OriginCase{"Tls13", origin::TlsVersion::kTls13, "TLSv1.3"}),
                         [](const ::testing::TestParamInfo<OriginCase> &info) { return info.param.name; });

}  // namespace
}  // namespace tessaro::testing
