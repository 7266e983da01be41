// An HTTP instance made and configured through the driver on an emulated
// network controller, for tests that drive its transport and TLS record
// layer directly (without Request and Response).
//
//   tessaro::testing::TransportRig rig(firmware(), {.backend = host::NetBackend::kFabric});
//   ASSERT_EQ(rig.Status(), EFI_SUCCESS);
//   rig.fabric()->Listen(server, ServeScript(...));
//   HttpTokenWrap *wrap = rig.NewWrap();
//   ASSERT_EQ(rig.Connect(server, wrap), EFI_SUCCESS);     // configure + TCP connect
//   rig.UseTls(fake_tls);                                   // record layer over a fake
//
// The destructor unconfigures the instance, destroys it, disconnects and
// unloads the driver and removes the controller, so a test's leak check sees
// only what the driver itself failed to release.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "efi/efi_http.h"
#include "host/net/fabric.h"
#include "host/net/network_controller.h"
#include "http/http_instance.h"
#include "tcp/token_wrap.h"

namespace tessaro::host {
class Firmware;
}

namespace tessaro::testing {

class FakeTls;

struct TransportRigOptions {
  host::NetBackend backend = host::NetBackend::kFabric;
  bool ipv6 = false;
};

class TransportRig {
 public:
  TransportRig(host::Firmware &firmware, TransportRigOptions options = {});
  ~TransportRig();
  TransportRig(const TransportRig &) = delete;
  TransportRig &operator=(const TransportRig &) = delete;

  // EFI_SUCCESS when the driver loaded, started on the controller and the
  // instance was created and configured; `Failure()` says which step failed.
  EFI_STATUS Status() const { return status_; }
  const std::string &Failure() const { return failure_; }

  HttpInstance *instance() { return instance_; }
  EFI_HTTP_PROTOCOL *http() { return http_; }
  host::NetworkController &controller() { return *controller_; }
  host::net::Fabric *fabric() { return controller_->Fabric(); }
  // The driver-binding handle of the instance's IP version: the agent of
  // the driver's opens.
  EFI_HANDLE Agent() const;

  // A wrap as Request makes one (zero-filled pool memory, Owner set) with a
  // caller token whose event the rig owns. The transmit completion frees a
  // wrap whose send completed; the rig releases the others.
  HttpTokenWrap *NewWrap();
  // TRUE once the wrap's caller token was completed, with its status.
  bool TokenDone(const HttpTokenWrap *wrap, EFI_STATUS *status = nullptr) const;

  // Points the instance at `server` (ServerIp4/6, ServerPort), configures
  // its TCP child through ApplyTcp4Settings/ApplyTcp6Settings with `wrap`
  // and connects with AwaitTcpOpen.
  EFI_STATUS Connect(const host::net::LinkAddress &server, HttpTokenWrap *wrap);
  // Only the configuration step of Connect.
  EFI_STATUS ApplySettings(const host::net::LinkAddress &server, HttpTokenWrap *wrap);

  // Hands the instance the fake's protocols and creates the TLS I/O tokens.
  EFI_STATUS UseTls(FakeTls &tls);

  // Polls the instance's TCP child and dispatches deferred calls until
  // `done` holds or `rounds` polls have passed; returns `done()`.
  template <typename Predicate>
  bool PollUntil(Predicate done, int rounds = 100000) {
    for (int round = 0; round < rounds && !done(); ++round) {
      PollOnce();
    }
    return done();
  }
  void PollOnce();

 private:
  struct CallerToken {
    EFI_HTTP_TOKEN token{};
    HttpTokenWrap *wrap = nullptr;
  };
  void Fail(const std::string &step, EFI_STATUS status);
  void TearDown();

  host::Firmware &firmware_;
  TransportRigOptions options_;
  EFI_STATUS status_ = EFI_NOT_STARTED;
  std::string failure_;
  std::unique_ptr<host::NetworkController> controller_;
  EFI_HANDLE image_ = nullptr;
  EFI_SERVICE_BINDING_PROTOCOL *service_binding_ = nullptr;
  EFI_HANDLE child_ = nullptr;
  EFI_HTTP_PROTOCOL *http_ = nullptr;
  HttpInstance *instance_ = nullptr;
  EFI_HTTPv4_ACCESS_POINT access4_{};
  EFI_HTTPv6_ACCESS_POINT access6_{};
  std::deque<CallerToken> tokens_;
};

}  // namespace tessaro::testing
