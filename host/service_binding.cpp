// Service bindings of host components.

#include "host/service_binding.h"

#include <algorithm>
#include <unordered_set>

#include "host/firmware.h"

namespace tessaro::host {

namespace {

// Live helpers' interfaces: an EFIAPI call with some other pointer as This
// is refused rather than followed.
std::unordered_set<const EFI_SERVICE_BINDING_PROTOCOL *> &LiveBindings() {
  // Holds the Protocol address of each ServiceBinding from its constructor to its destructor.
  // FromProtocol compares pointers against it without reading through them.
  static std::unordered_set<const EFI_SERVICE_BINDING_PROTOCOL *> Live;
  return Live;
}

EFI_STATUS EFIAPI CreateChildThunk(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
  ServiceBinding *Service = ServiceBinding::FromProtocol(This);
  return Service != nullptr ? Service->CreateChild(ChildHandle) : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI DestroyChildThunk(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
  ServiceBinding *Service = ServiceBinding::FromProtocol(This);
  return Service != nullptr ? Service->DestroyChild(ChildHandle) : EFI_INVALID_PARAMETER;
}

} // namespace

ServiceBinding::ServiceBinding(Firmware &Firmware, const EFI_GUID &ServiceBindingGuid,
                               CreateFn CreateChildState, DestroyFn DestroyChildState)
    : Owner(Firmware), Guid(Firmware.protocols().Intern(ServiceBindingGuid)),
      Create(std::move(CreateChildState)),
      Destroy(std::move(DestroyChildState)), Binding{{CreateChildThunk, DestroyChildThunk}, this} {
  LiveBindings().insert(&Binding.Protocol);
}

ServiceBinding::~ServiceBinding() {
  // Children go newest first, and before the service protocol itself is removed.
  while (!ChildList.empty()) {
    EFI_HANDLE Left = ChildList.back().Handle;
    if (EfiError(DestroyChild(Left))) {
      Owner.RecordFault("a child of " + GuidName(*Guid) +
                        " could not be destroyed with its service");
      // Its protocols stay installed; its state must stay too.
      ChildList.pop_back();
    }
  }
  Uninstall();
  LiveBindings().erase(&Binding.Protocol);
}

ServiceBinding *ServiceBinding::FromProtocol(EFI_SERVICE_BINDING_PROTOCOL *This) {
  if (This == nullptr || LiveBindings().count(This) == 0) {
    return nullptr;
  }
  // The cast works because Protocol is the first member of Interface, so both share an address;
  // the member after it points back to the ServiceBinding.
  return reinterpret_cast<Interface *>(This)->Owner;
}

EFI_STATUS ServiceBinding::Install(EFI_HANDLE *Handle) {
  if (Installed != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  EFI_STATUS Status = Owner.protocols().Install(Handle, *Guid, &Binding.Protocol);
  if (!EfiError(Status)) {
    // Read back from *Handle because a null handle passed in is replaced by a new one. Installed
    // also limits the service to one handle at a time.
    Installed = *Handle;
  }
  return Status;
}

EFI_STATUS ServiceBinding::Uninstall() {
  if (Installed == nullptr) {
    return EFI_NOT_STARTED;
  }
  EFI_STATUS Status = Owner.protocols().Uninstall(Installed, *Guid, &Binding.Protocol);
  // On failure Installed is kept, so the call can be repeated.
  if (!EfiError(Status)) {
    Installed = nullptr;
  }
  return Status;
}

ServiceBinding::Child *ServiceBinding::FindChild(EFI_HANDLE ChildHandle) {
  auto Found = std::find_if(ChildList.begin(), ChildList.end(),
                            [ChildHandle](const Child &C) { return C.Handle == ChildHandle; });
  return Found != ChildList.end() ? &*Found : nullptr;
}

EFI_STATUS ServiceBinding::CreateChild(EFI_HANDLE *ChildHandle) {
  if (ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<ProtocolInterface> Protocols;
  void *Context = nullptr;
  EFI_STATUS Status = Create(Protocols, &Context);
  if (EfiError(Status)) {
    return Status;
  }
  for (ProtocolInterface &P : Protocols) {
    // The list outlives this call and is used again in DestroyChild, so its GUIDs are swapped for
    // interned ones, which stay valid for the whole boot.
    P.Guid = Owner.protocols().Intern(*P.Guid);
  }
  // A local copy keeps *ChildHandle unchanged when the install fails. A null value asks for a new
  // handle; any other gets the protocols added to it.
  EFI_HANDLE Handle = *ChildHandle;
  Status = Owner.protocols().InstallMultiple(&Handle, Protocols);
  if (EfiError(Status)) {
    Destroy(Context);
    return Status;
  }
  ChildList.push_back(Child{Handle, std::move(Protocols), Context, false});
  *ChildHandle = Handle;
  return EFI_SUCCESS;
}

EFI_STATUS ServiceBinding::DestroyChild(EFI_HANDLE ChildHandle) {
  if (ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Child *C = FindChild(ChildHandle);
  if (C == nullptr) {
    return EFI_UNSUPPORTED;
  }
  // Uninstalling a protocol disconnects its drivers, and one of them may call back to destroy this
  // same child. The nested call reports success and leaves the work to the outer one.
  if (C->Destroying) {
    return EFI_SUCCESS;
  }
  C->Destroying = true;
  // A copy, because calls made during Uninstall may change ChildList and leave C dangling; for the
  // same reason C is looked up again after the loop.
  std::vector<ProtocolInterface> Protocols = C->Protocols;
  EFI_STATUS Status = EFI_SUCCESS;
  size_t Removed = 0;
  for (; Removed < Protocols.size(); ++Removed) {
    Status = Owner.protocols().Uninstall(ChildHandle, *Protocols[Removed].Guid,
                                         Protocols[Removed].Interface);
    if (EfiError(Status)) {
      break;
    }
  }
  C = FindChild(ChildHandle);
  if (EfiError(Status)) {
    // The child stays as it was: put back what was already removed.
    EFI_HANDLE Handle = ChildHandle;
    // Removed is the index of the protocol that failed. With three protocols and a failure on the
    // third it is 2, so the first two are installed again.
    for (size_t I = 0; I < Removed; ++I) {
      if (EfiError(
              Owner.protocols().Install(&Handle, *Protocols[I].Guid, Protocols[I].Interface))) {
        Owner.RecordFault("a child of " + GuidName(*Guid) +
                          " lost a protocol in a failed DestroyChild");
      }
    }
    if (C != nullptr) {
      C->Destroying = false;
    }
    return Status;
  }
  void *Context = C != nullptr ? C->Context : nullptr;
  // The entry goes before Destroy runs, so a lookup made from that callback no longer finds the
  // child or its Context.
  std::erase_if(ChildList,
                [ChildHandle](const Child &Entry) { return Entry.Handle == ChildHandle; });
  Destroy(Context);
  return EFI_SUCCESS;
}

std::vector<EFI_HANDLE> ServiceBinding::Children() const {
  std::vector<EFI_HANDLE> Handles;
  for (const Child &C : ChildList) {
    Handles.push_back(C.Handle);
  }
  return Handles;
}

void *ServiceBinding::ChildContext(EFI_HANDLE ChildHandle) const {
  for (const Child &C : ChildList) {
    if (C.Handle == ChildHandle) {
      return C.Context;
    }
  }
  // A known child whose Create left the context null gives the same result, so null does not prove
  // that the handle is unknown.
  return nullptr;
}

} // namespace tessaro::host
