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
#include "support/http_child_rig.h"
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

class TransportRig : public HttpChildRig {
 public:
  TransportRig(host::Firmware &firmware, TransportRigOptions options = {});
  ~TransportRig();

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
    int signals = 0;
  };
  static VOID EFIAPI CountSignal(EFI_EVENT event, VOID *context);
  void TearDown();

  TransportRigOptions options_;
  std::deque<CallerToken> tokens_;
};

}  // namespace tessaro::testing
