// An HTTP instance of the driver as a caller sees it, over the host's real
// network stack: the driver loaded and connected to an emulated network
// controller (kernel sockets by default), the host's TLS service and HTTP
// utilities installed, the CA certificates a test names enrolled in
// "TlsCaCertificate", and one child created and configured.
//
//   tessaro::testing::HttpsRig rig(firmware(), {.trusted_ca_pem = {origin.pki().ca_certificate_pem}});
//   ASSERT_EQ(rig.Status(), EFI_SUCCESS) << rig.Failure();
//   auto &get = rig.NewRequest(HttpMethodGet, origin.Url("/echo"), {{"Host", origin.Authority()}});
//   ASSERT_EQ(rig.Request(get), EFI_SUCCESS);
//   ASSERT_TRUE(rig.PollUntil([&] { return get.signals > 0; }));
//
// Every caller token's event counts its signals and records the token's
// Status at each of them, in a notify at TPL_CALLBACK as UEFI asks of HTTP
// token events: a signal made at that priority or above is seen when the
// priority falls below it. The destructor takes down whatever is left (child,
// controller, driver) before the fixture looks for leaks.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "efi/efi_http.h"
#include "host/net/network_controller.h"
#include "http/http_instance.h"
#include "support/http_child_rig.h"

namespace tessaro::host {
class Firmware;
}

namespace tessaro::testing {

struct HttpsRigOptions {
  bool ipv6 = false;
  host::NetBackend backend = host::NetBackend::kSockets;
  // PEM certificates written, in this order, into "TlsCaCertificate".
  std::vector<std::string> trusted_ca_pem;
};

// What a caller keeps alive for one token: the token, its message, the
// request data, the UTF-16 URL, the header fields and the body.
struct CallerRequest {
  EFI_HTTP_TOKEN token{};
  EFI_HTTP_MESSAGE message{};
  EFI_HTTP_REQUEST_DATA request{};
  std::u16string url;
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<EFI_HTTP_HEADER> headers;
  std::string body;
  bool response = false;  // a Response token; its header list becomes the caller's
  int signals = 0;
  std::vector<EFI_STATUS> statuses;  // token.Status at each signal
  // Called from the notify after each signal is counted: what a caller
  // does from its notify function, calls into the driver included.
  std::function<void(CallerRequest &)> on_signal;
};

// UTF-16 of an ASCII text.
std::u16string Wide(const std::string &text);

class HttpsRig : public HttpChildRig {
 public:
  HttpsRig(host::Firmware &firmware, HttpsRigOptions options = {});
  ~HttpsRig();

  // A request-form token. The fields go to the message in order.
  CallerRequest &NewRequest(EFI_HTTP_METHOD method, const std::u16string &url,
                            std::vector<std::pair<std::string, std::string>> fields, std::string body = "");
  CallerRequest &NewRequest(EFI_HTTP_METHOD method, const std::string &url,
                            std::vector<std::pair<std::string, std::string>> fields, std::string body = "") {
    return NewRequest(method, Wide(url), std::move(fields), std::move(body));
  }
  // A body-only token (no request data, no headers).
  CallerRequest &NewBodyOnly(std::string body);
  // A response token with room for `body_room` body bytes (0: header only).
  CallerRequest &NewResponse(size_t body_room);

  EFI_STATUS Request(CallerRequest &call) { return http_->Request(http_, &call.token); }
  EFI_STATUS Response(CallerRequest &call) { return http_->Response(http_, &call.token); }

  // Lets the network make progress (HTTP Poll while connected, else the TCP
  // child's Poll and a dispatch of deferred calls) until `done` holds or
  // `limit` of real time has passed; returns `done()`.
  bool PollUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(10));
  void PollOnce();

  // The clean-up paths a caller or the firmware can take.
  EFI_STATUS Unconfigure();    // Configure with no data
  EFI_STATUS Reconfigure() { return ConfigureChild(); }  // Configure with the rig's settings again
  EFI_STATUS DestroyChild();   // through the service binding
  EFI_STATUS Disconnect();     // DisconnectController of the service's TCP children: the driver's Stop
  EFI_STATUS UnloadDriver();   // the image's Unload (stops every controller first)

  // The destructor's teardown (child, driver, controller, the tokens'
  // events) with the caller tokens left readable, so that a test can check
  // what the teardown signalled. The destructor has nothing left to do.
  void ShutDown();

  // The caller tokens made so far.
  std::deque<CallerRequest> &calls() { return calls_; }

 private:
  EFI_STATUS EnrollCaCertificates();
  CallerRequest &NewCall();
  static VOID EFIAPI CountSignal(EFI_EVENT event, VOID *context);

  HttpsRigOptions options_;
  std::deque<CallerRequest> calls_;
  std::deque<std::vector<uint8_t>> body_buffers_;
  std::deque<EFI_HTTP_RESPONSE_DATA> response_data_;
};

}  // namespace tessaro::testing
