// A second HTTP driver, as another vendor's on the same platform would be:
// its own driver binding for controllers with a TCP4 service binding, its own
// EFI_HTTP_SERVICE_BINDING_PROTOCOL on the controller and its own
// EFI_HTTP_PROTOCOL children. Every record it hands out is a pool allocation
// of exactly the interface's size, so a driver that takes one for a larger
// record of its own reads or writes past it, into the pool's guard bytes
// (reported when the record is freed). It refuses a controller that already
// carries an HTTP service binding, and destroys only children it made.
//
//   ForeignHttpDriver foreign(firmware());
//   BS->ConnectController(nic.Handle(), foreign.Handles(), nullptr, FALSE);
//   EFI_SERVICE_BINDING_PROTOCOL *binding = foreign.BindingOn(nic.Handle());
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "efi/efi.h"
#include "efi/efi_http.h"
#include "efi/efi_service_binding.h"

namespace tessaro::host {
class Firmware;
}

namespace tessaro::testing {

class ForeignHttpDriver {
 public:
  explicit ForeignHttpDriver(host::Firmware &firmware);
  ~ForeignHttpDriver();  // disconnects from every controller, then uninstalls its binding
  ForeignHttpDriver(const ForeignHttpDriver &) = delete;
  ForeignHttpDriver &operator=(const ForeignHttpDriver &) = delete;

  // The driver-binding handle, and a null-ended list of it for ConnectController.
  EFI_HANDLE BindingHandle() const { return handles_[0]; }
  EFI_HANDLE *Handles() { return handles_; }

  // Its service binding on the controller, or null.
  EFI_SERVICE_BINDING_PROTOCOL *BindingOn(EFI_HANDLE controller) const;
  // Its children, oldest first.
  std::vector<EFI_HANDLE> Children() const;
  // Whether every record it handed out still holds what it wrote there.
  bool RecordsIntact() const;
  // Calls of its EFI_HTTP_PROTOCOL operations so far (each answers EFI_UNSUPPORTED).
  int ProtocolCalls() const { return protocol_calls_; }

 private:
  static ForeignHttpDriver *current_;

  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *);
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *);
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, UINTN, EFI_HANDLE *);
  static EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE *);
  static EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE);
  static EFI_STATUS EFIAPI GetModeData(EFI_HTTP_PROTOCOL *, EFI_HTTP_CONFIG_DATA *);
  static EFI_STATUS EFIAPI Configure(EFI_HTTP_PROTOCOL *, EFI_HTTP_CONFIG_DATA *);
  static EFI_STATUS EFIAPI Request(EFI_HTTP_PROTOCOL *, EFI_HTTP_TOKEN *);
  static EFI_STATUS EFIAPI Cancel(EFI_HTTP_PROTOCOL *, EFI_HTTP_TOKEN *);
  static EFI_STATUS EFIAPI Response(EFI_HTTP_PROTOCOL *, EFI_HTTP_TOKEN *);
  static EFI_STATUS EFIAPI Poll(EFI_HTTP_PROTOCOL *);

  EFI_STATUS StartOn(EFI_HANDLE controller);
  EFI_STATUS StopOn(EFI_HANDLE controller);
  EFI_STATUS DestroyOwnChild(EFI_HANDLE child);

  host::Firmware &firmware_;
  EFI_DRIVER_BINDING_PROTOCOL binding_{};
  EFI_HANDLE handles_[2] = {nullptr, nullptr};
  std::map<EFI_HANDLE, EFI_SERVICE_BINDING_PROTOCOL *> services_;  // controller -> its record
  struct Child {
    EFI_HTTP_PROTOCOL *record;
    EFI_HANDLE controller;
  };
  std::map<EFI_HANDLE, Child> children_;
  std::vector<EFI_HANDLE> child_order_;
  int protocol_calls_ = 0;
};

}  // namespace tessaro::testing
