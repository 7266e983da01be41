// What HttpsRig and TransportRig both build: an emulated network controller,
// the driver loaded and connected to it, and one HTTP child made through the
// service binding and configured for the default local address. The rigs
// derive from it and add their own set-up steps and teardown.
#pragma once

#include <memory>
#include <string>

#include "efi/efi_http.h"
#include "host/net/network_controller.h"
#include "http/http_instance.h"

namespace tessaro::host {
class Firmware;
}

namespace tessaro::testing {

class HttpChildRig {
 public:
  HttpChildRig(const HttpChildRig &) = delete;
  HttpChildRig &operator=(const HttpChildRig &) = delete;

  // EFI_SUCCESS when every set-up step succeeded; `Failure()` says which
  // step failed otherwise.
  EFI_STATUS Status() const { return status_; }
  const std::string &Failure() const { return failure_; }

  EFI_HTTP_PROTOCOL *http() { return http_; }
  // Null once the child was destroyed.
  HttpInstance *instance() { return instance_; }
  host::NetworkController &controller() { return *controller_; }
  EFI_HANDLE child() const { return child_; }
  // Null once the driver was stopped or unloaded.
  EFI_SERVICE_BINDING_PROTOCOL *service_binding() { return service_binding_; }

 protected:
  using DriverLoader = EFI_STATUS (*)(host::Firmware &firmware, EFI_HANDLE *image);

  // Makes the controller; a failure is left in Status().
  HttpChildRig(host::Firmware &firmware, host::NetBackend backend, bool ipv6);
  ~HttpChildRig() = default;

  // The remaining steps: `load` the driver, connect it to the controller,
  // create the child, find its EFI_HTTP_PROTOCOL and configure it. Status()
  // is EFI_SUCCESS afterwards when all of them succeeded.
  void StartDriver(DriverLoader load);
  // Configure with the rig's settings.
  EFI_STATUS ConfigureChild();
  void Fail(const std::string &step, EFI_STATUS status);
  bool Failed() const { return !failure_.empty(); }
  // The driver clears gBS when it is unloaded; the rig outlives that.
  EFI_BOOT_SERVICES *Bs();

  host::Firmware &firmware_;
  bool ipv6_;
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
};

}  // namespace tessaro::testing
