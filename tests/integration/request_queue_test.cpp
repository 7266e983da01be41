// Requests that wait in the transmit queue: while an earlier request's
// bytes are still in flight, later requests for the same server are only
// queued, and each transmit completion sends the next one. A request large
// enough that the kernel cannot take it at once keeps the first send in
// flight while the test issues the next requests.
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "host/testing/cert_maker.h"
#include "host/testing/origin_server.h"
#include "support/firmware_fixture.h"
#include "support/https_rig.h"
#include "support/origin_rig_test.h"
#include "support/loopback_server.h"

namespace {

using tessaro::host::FirmwareTest;
using tessaro::testing::CallerRequest;
using tessaro::testing::HttpsRig;
using tessaro::testing::OriginRigTest;
using tessaro::testing::LoopbackServer;

// More than the loopback socket buffers of both ends hold.
const size_t kLargeBody = 24u << 20;

class RequestQueueTest : public OriginRigTest {
 protected:

  // A POST whose send stays in flight when Request returns.
  CallerRequest &LargePost() {
    return rig_->NewRequest(HttpMethodPost, Url("/sink"),
                            {{"Host", Authority()}, {"Content-Length", std::to_string(kLargeBody)}},
                            std::string(kLargeBody, 'x'));
  }
  CallerRequest &Get(const std::string &url) { return rig_->NewRequest(HttpMethodGet, url, {{"Host", Authority()}}); }
};

// The queued requests go out after the first, in queue order, each once,
// with the whole URL as their target and never its user info.
TEST_F(RequestQueueTest, QueuedRequestsFollowInOrderInAbsoluteForm) {
  CallerRequest &first = LargePost();
  ASSERT_EQ(rig_->Request(first), EFI_SUCCESS);
  ASSERT_EQ(first.signals, 0) << "the first send must still be in flight for this test";
  CallerRequest &second = Get(Url("/two"));
  CallerRequest &third = Get("https://user:secret@" + Authority() + "/three?q=1");
  ASSERT_EQ(rig_->Request(second), EFI_SUCCESS);
  ASSERT_EQ(rig_->Request(third), EFI_SUCCESS);
  EXPECT_EQ(second.signals, 0);
  EXPECT_EQ(third.signals, 0);

  ASSERT_TRUE(rig_->PollUntil([&] { return third.signals > 0 && origin_.Requests().size() >= 3; },
                              std::chrono::seconds(60)));
  for (CallerRequest *call : {&first, &second, &third}) {
    EXPECT_EQ(call->signals, 1);
    EXPECT_EQ(call->token.Status, EFI_SUCCESS);
  }
  auto requests = origin_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/sink");
  EXPECT_EQ(requests[1].bytes, "GET " + Url("/two") + " HTTP/1.1\r\nHost: " + Authority() + "\r\n\r\n");
  EXPECT_EQ(requests[2].target, Url("/three?q=1"));
  EXPECT_EQ(requests[2].bytes.find("secret"), std::string::npos);
  for (const auto &request : requests) EXPECT_EQ(request.connection, requests[0].connection);
  // Nothing was sent twice: the queue's walk tells a request in flight from
  // one never sent.
  rig_->PollUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(origin_.Requests().size(), 3u);
}

// While a token is queued, it and any token sharing its event are refused.
TEST_F(RequestQueueTest, QueuedTokenAndItsEventAreRefusedAgain) {
  CallerRequest &first = LargePost();
  ASSERT_EQ(rig_->Request(first), EFI_SUCCESS);
  ASSERT_EQ(first.signals, 0);
  CallerRequest &second = Get(Url("/two"));
  ASSERT_EQ(rig_->Request(second), EFI_SUCCESS);
  EXPECT_EQ(rig_->Request(second), EFI_ACCESS_DENIED);
  CallerRequest &sharing = Get(Url("/three"));
  EFI_EVENT own = sharing.token.Event;
  sharing.token.Event = first.token.Event;
  EXPECT_EQ(rig_->Request(sharing), EFI_ACCESS_DENIED);
  sharing.token.Event = own;
  ASSERT_TRUE(rig_->PollUntil([&] { return second.signals > 0; }, std::chrono::seconds(60)));
  EXPECT_EQ(first.signals, 1);
  EXPECT_EQ(second.signals, 1);
  EXPECT_EQ(sharing.signals, 0);
}

// Cancel does not stop a Request token: a queued one still goes out and
// completes once. Cancel with no token cancels only the TLS receive.
TEST_F(RequestQueueTest, CancelLeavesRequestTokensToComplete) {
  CallerRequest &first = LargePost();
  ASSERT_EQ(rig_->Request(first), EFI_SUCCESS);
  CallerRequest &second = Get(Url("/two"));
  ASSERT_EQ(rig_->Request(second), EFI_SUCCESS);
  EXPECT_EQ(rig_->http()->Cancel(rig_->http(), &second.token), EFI_SUCCESS);
  EXPECT_EQ(rig_->http()->Cancel(rig_->http(), nullptr), EFI_SUCCESS);
  CallerRequest &stranger = Get(Url("/never"));
  EXPECT_EQ(rig_->http()->Cancel(rig_->http(), &stranger.token), EFI_SUCCESS);
  ASSERT_TRUE(rig_->PollUntil([&] { return second.signals > 0 && origin_.Requests().size() >= 2; },
                              std::chrono::seconds(60)));
  EXPECT_EQ(first.signals, 1);
  EXPECT_EQ(first.token.Status, EFI_SUCCESS);
  EXPECT_EQ(second.signals, 1);
  EXPECT_EQ(second.token.Status, EFI_SUCCESS);
  EXPECT_EQ(origin_.Requests()[1].target, Url("/two"));
}

// Poll lets TCP move the bytes and runs the transmit completion before it
// returns: the token is signalled inside a Poll call, and Poll returns what
// the TCP child's Poll returned.
EFI_TCP4_POLL gTcpPoll = nullptr;
EFI_STATUS gLastTcpPoll = EFI_SUCCESS;
EFI_STATUS EFIAPI RecordingPoll(EFI_TCP4_PROTOCOL *This) {
  gLastTcpPoll = gTcpPoll(This);
  return gLastTcpPoll;
}

TEST_F(RequestQueueTest, PollDeliversTheTransmitCompletion) {
  CallerRequest &first = LargePost();
  ASSERT_EQ(rig_->Request(first), EFI_SUCCESS);
  ASSERT_EQ(first.signals, 0);
  EFI_TCP4_PROTOCOL *tcp = rig_->instance()->Tcp4Interface;
  gTcpPoll = tcp->Poll;
  tcp->Poll = RecordingPoll;
  EFI_HTTP_PROTOCOL *http = rig_->http();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int polls = 0;
  while (first.signals == 0 && std::chrono::steady_clock::now() < deadline) {
    gLastTcpPoll = EFI_UNSUPPORTED;
    EXPECT_EQ(http->Poll(http), gLastTcpPoll);
    ++polls;
  }
  tcp->Poll = gTcpPoll;
  EXPECT_GT(polls, 0);
  EXPECT_EQ(first.signals, 1);
  EXPECT_EQ(first.token.Status, EFI_SUCCESS);
}

// Cancel and Poll need a connected instance.
TEST_F(RequestQueueTest, CancelAndPollBeforeAnyConnection) {
  EFI_HTTP_PROTOCOL *http = rig_->http();
  EXPECT_EQ(http->Cancel(http, nullptr), EFI_NOT_STARTED);
  EXPECT_EQ(http->Poll(http), EFI_NOT_STARTED);
  EXPECT_EQ(http->Cancel(nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(http->Poll(nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(rig_->Unconfigure(), EFI_SUCCESS);
  EXPECT_EQ(http->Cancel(http, nullptr), EFI_NOT_STARTED);
  EXPECT_EQ(http->Poll(http), EFI_NOT_STARTED);
}

// A TLS server that completes the handshake, reads a little of the request,
// and on the test's word resets the connection while the client is still
// sending.
class ResettingServer {
 public:
  ResettingServer()
      : pki_(tessaro::origin::MakePki({"127.0.0.1"})), server_(false, [this](int fd) { Serve(fd); }) {}
  ~ResettingServer() { Reset(); }

  const tessaro::origin::Pki &pki() const { return pki_; }
  uint16_t Port() const { return server_.Port(); }
  void Reset() { reset_ = true; }

 private:
  void Serve(int fd) {
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    BIO *cert_bio = BIO_new_mem_buf(pki_.server_certificate_pem.data(), -1);
    BIO *key_bio = BIO_new_mem_buf(pki_.server_private_key_pem.data(), -1);
    X509 *certificate = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    EVP_PKEY *key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    SSL_CTX_use_certificate(context, certificate);
    SSL_CTX_use_PrivateKey(context, key);
    SSL *ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      char buffer[4096];
      SSL_read(ssl, buffer, sizeof buffer);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!reset_ && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    LoopbackServer::ResetOnClose(fd);
    SSL_free(ssl);
    X509_free(certificate);
    EVP_PKEY_free(key);
    BIO_free(cert_bio);
    BIO_free(key_bio);
    SSL_CTX_free(context);
  }

  tessaro::origin::Pki pki_;
  std::atomic<bool> reset_{false};
  LoopbackServer server_;
};

// A send that the peer's reset cuts off completes its token with
// EFI_CONNECTION_RESET and spoils the connection; the request that waited
// behind it completes once with a failure, and nothing of the connection
// stays queued.
class RequestResetTest : public FirmwareTest {};

TEST_F(RequestResetTest, ResetDuringSendCompletesTheTokens) {
  ResettingServer server;
  {
    HttpsRig rig(firmware(), {.trusted_ca_pem = {server.pki().ca_certificate_pem}});
    ASSERT_EQ(rig.Status(), EFI_SUCCESS) << rig.Failure();
    const std::string authority = "127.0.0.1:" + std::to_string(server.Port());
    CallerRequest &first = rig.NewRequest(HttpMethodPost, "https://" + authority + "/up",
                                          {{"Host", authority}, {"Content-Length", std::to_string(kLargeBody)}},
                                          std::string(kLargeBody, 'x'));
    ASSERT_EQ(rig.Request(first), EFI_SUCCESS);
    ASSERT_EQ(first.signals, 0);
    CallerRequest &second = rig.NewRequest(HttpMethodGet, "https://" + authority + "/next", {{"Host", authority}});
    ASSERT_EQ(rig.Request(second), EFI_SUCCESS);
    EXPECT_EQ(second.signals, 0);
    server.Reset();
    ASSERT_TRUE(rig.PollUntil([&] { return first.signals > 0 && second.signals > 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(first.signals, 1);
    EXPECT_EQ(first.token.Status, EFI_CONNECTION_RESET);
    EXPECT_EQ(second.signals, 1);
    EXPECT_TRUE(EFI_ERROR(second.token.Status));
    EXPECT_EQ(rig.instance()->RequestQueue.ItemCount, 0u) << "the spoiled connection's requests left the queue";
    EXPECT_EQ(rig.instance()->ServerHostName, nullptr);
  }
}

}  // namespace

namespace {

// Cancel's own work: a response read that waits for a TLS record (the
// origin never answers /stall) ends when Cancel, here from a timer's notify
// function at TPL_CALLBACK, cancels the instance's TLS receive token; the
// read's token completes once.
struct CancelFromTimer {
  EFI_HTTP_PROTOCOL *http = nullptr;
  int cancels = 0;
  EFI_STATUS status = EFI_NOT_READY;
};

VOID EFIAPI CancelEverything(EFI_EVENT, VOID *context) {
  auto *state = static_cast<CancelFromTimer *>(context);
  ++state->cancels;
  state->status = state->http->Cancel(state->http, nullptr);
}

TEST_F(RequestQueueTest, CancelEndsAResponseReadWaitingForARecord) {
  firmware().pcd().Set64(gPlatformPcdTokenSpaceGuid, 0x10001, 60);
  CallerRequest &stall = Get(Url("/stall"));
  ASSERT_EQ(rig_->Request(stall), EFI_SUCCESS);
  ASSERT_TRUE(rig_->PollUntil([&] { return stall.signals > 0 && !origin_.Requests().empty(); }));

  CancelFromTimer state{rig_->http()};
  EFI_EVENT timer = nullptr;
  ASSERT_EQ(BS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CancelEverything, &state, &timer),
            EFI_SUCCESS);
  ASSERT_EQ(BS->SetTimer(timer, TimerRelative, 2000000), EFI_SUCCESS);  // 200 ms
  CallerRequest &response = rig_->NewResponse(0);
  const EFI_STATUS status = rig_->Response(response);
  BS->CloseEvent(timer);
  EXPECT_EQ(state.cancels, 1);
  EXPECT_EQ(state.status, EFI_SUCCESS);
  EXPECT_TRUE(EFI_ERROR(status));
  EXPECT_EQ(response.signals, 1);
  EXPECT_EQ(response.token.Status, status);
  EXPECT_NE(status, EFI_TIMEOUT) << "the read ended by its time-out, not by Cancel";
}

}  // namespace
