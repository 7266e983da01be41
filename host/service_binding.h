#pragma once
// A service binding for host components (TCP, DNS and TLS back ends): it
// installs an EFI_SERVICE_BINDING_PROTOCOL under a given GUID and turns
// CreateChild / DestroyChild into C++ callbacks.
//
// CreateChild asks Create for the child's state and the protocols its handle
// carries, and installs them (on a new handle, or on the one the caller
// passed). DestroyChild uninstalls them through the protocol database, so
// that, as UEFI requires, drivers holding them BY_DRIVER are stopped first;
// only when that succeeds does Destroy free the child's state. A DestroyChild
// that comes back for the same child while it is being destroyed (from such
// a Stop) succeeds without doing anything.

#include <functional>
#include <vector>

#include "efi/efi_service_binding.h"
#include "host/protocol_database.h"

namespace tessaro::host {

class Firmware;

class ServiceBinding {
public:
  // Makes a child's state: fills Protocols with what its handle carries and
  // *Context with what Destroy later gets back.
  using CreateFn =
      std::function<EFI_STATUS(std::vector<ProtocolInterface> &Protocols, void **Context)>;
  // Frees a child's state once its protocols are off its handle.
  using DestroyFn = std::function<void(void *Context)>;

  ServiceBinding(Firmware &Owner, const EFI_GUID &ServiceBindingGuid, CreateFn Create,
                 DestroyFn Destroy);
  // Destroys the children that are left and uninstalls the service binding.
  ~ServiceBinding();
  ServiceBinding(const ServiceBinding &) = delete;
  ServiceBinding &operator=(const ServiceBinding &) = delete;

  // Installs the service binding on *Handle (a new handle when null).
  EFI_STATUS Install(EFI_HANDLE *Handle);
  EFI_STATUS Uninstall();
  EFI_HANDLE Handle() const { return Installed; }
  EFI_SERVICE_BINDING_PROTOCOL *Protocol() { return &Binding.Protocol; }

  // What the EFIAPI functions do; host code may call them directly.
  EFI_STATUS CreateChild(EFI_HANDLE *ChildHandle);
  EFI_STATUS DestroyChild(EFI_HANDLE ChildHandle);

  std::vector<EFI_HANDLE> Children() const;
  void *ChildContext(EFI_HANDLE ChildHandle) const; // null if not a child

  // The helper behind a service binding interface, or null when the
  // interface is not one of these helpers'.
  static ServiceBinding *FromProtocol(EFI_SERVICE_BINDING_PROTOCOL *This);

private:
  // The interface the protocol database holds; the EFIAPI functions get
  // back to the helper from its address.
  struct Interface {
    EFI_SERVICE_BINDING_PROTOCOL Protocol;
    ServiceBinding *Owner;
  };
  struct Child {
    EFI_HANDLE Handle;
    std::vector<ProtocolInterface> Protocols;
    void *Context;
    bool Destroying;
  };

  Child *FindChild(EFI_HANDLE ChildHandle);

  Firmware &Owner;
  const EFI_GUID *Guid;
  CreateFn Create;
  DestroyFn Destroy;
  Interface Binding;
  EFI_HANDLE Installed = nullptr;
  std::vector<Child> ChildList;
};

} // namespace tessaro::host
