// A driver instance connected over the in-memory fabric to a real TLS server
// (ResponsePeer) that a test scripts record by record, and a caller that
// collects responses the way a firmware application would: a Response call
// with response data, then body calls until its own reading of the framing
// says the body is complete.
//
//   class MyTest : public ResponseTest {};
//   TEST_F(MyTest, Reads) {
//     Start();
//     peer_->answer = [](size_t, const std::string &) { return Reply{{Data(kResponse)}}; };
//     Send(HttpMethodGet, "/a");
//     CollectedResponse got = Collect(HttpMethodGet, 100);
//   }
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/certs.h"
#include "support/firmware_fixture.h"
#include "support/https_rig.h"
#include "support/response_peer.h"

namespace tessaro::testing {

// What the caller collected of one response.
struct CollectedResponse {
  EFI_HTTP_STATUS_CODE status_code = HTTP_STATUS_UNSUPPORTED_STATUS;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<EFI_STATUS> returned;        // by each Response call, header call first
  std::vector<EFI_STATUS> token_statuses;  // the token's Status after each call
  std::vector<int> signals;                // times each call's token was signalled before the call returned
  bool complete = false;                   // the caller's framing saw the body's end
  bool closed = false;                     // a body to the close: a body call succeeded with nothing

  // Every call's token completed exactly once, before the call returned.
  bool EachCallSignalledOnce() const;
};

// The caller's own reading of a body's end, independent of the driver's
// parser: nothing after HEAD, 1xx, 204 and 304; chunked when it is the
// final Transfer-Encoding; to the close for another final coding and for
// neither Transfer-Encoding nor Content-Length (the end is a body call that
// succeeds with nothing: `closed`); else Content-Length.
bool CallerSeesBodyEnd(EFI_HTTP_METHOD method, const CollectedResponse &response);
bool RunsToClose(EFI_HTTP_METHOD method, const CollectedResponse &response);

// The value of the first header named `name` (any case), or "".
std::string HeaderValue(const CollectedResponse &response, const std::string &name);

class ResponseTest : public host::VirtualClockFirmwareTest {
 protected:
  ResponseTest();
  // Firmware options of the test's own (the virtual clock stays on).
  explicit ResponseTest(host::FirmwareOptions options);
  ~ResponseTest() override;
  void TearDown() override;

  // The server's address on the fabric, and the URL of `path` there.
  static host::net::LinkAddress ServerAddress();
  static std::string Url(const std::string &path);

  // Loads the driver on a fabric controller, sets the response time-out,
  // listens with the peer and makes the rig (a new one on every call). Fails the test (fatally for
  // the caller: check HasFatalFailure) when any step fails.
  void Start(ResponsePeerOptions options = {}, uint64_t timeout_seconds = 30);

  // Sends a request for `path` and waits until its token has completed.
  CallerRequest &Send(EFI_HTTP_METHOD method, const std::string &path);
  // Sends requests without waiting for each; waits for all tokens at the end.
  void SendAll(EFI_HTTP_METHOD method, const std::vector<std::string> &paths);

  // A header call with `room` body bytes, then body calls with the same
  // room until the caller sees the body's end, a call fails, or calls stop
  // bringing bytes.
  CollectedResponse Collect(EFI_HTTP_METHOD method, size_t room);

  // One body call (no response data) with `room` bytes; appends what came.
  EFI_STATUS BodyCall(size_t room, CollectedResponse *into);

  HttpsRig &rig() { return *rig_; }
  HttpInstance *instance() { return rig_->instance(); }

  test::TestCertificate root_;
  test::TestCertificate leaf_;
  std::shared_ptr<ResponsePeerState> peer_ = std::make_shared<ResponsePeerState>();
  std::unique_ptr<HttpsRig> rig_;

 private:
  CallerRequest *body_call_ = nullptr;  // reused for every body call
  std::vector<uint8_t> body_room_;
};

}  // namespace tessaro::testing
