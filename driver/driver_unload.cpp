// Unload of the image: disconnect both bindings from every handle, then
// remove them and their component names.

#include "driver/component_name.h"
#include "driver/driver_binding.h"
#include "driver/driver_entry.h"
#include "driver/driver_state.h"
#include "http/driver_call.h"
#include "support/base.h"
#include "support/deferred_call.h"

namespace {

// The driver binding of this image on Handle, or null.
EFI_DRIVER_BINDING_PROTOCOL *OwnBindingOn(EFI_HANDLE Handle, EFI_HANDLE ImageHandle) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiDriverBindingProtocolGuid, &Interface))) {
    return nullptr;
  }
  auto *Binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(Interface);
  return Binding->ImageHandle == ImageHandle ? Binding : nullptr;
}

// Disconnecting runs the Stops of the binding on every TCP child the driver
// manages. Handles that an earlier Stop destroyed are refused by the firmware,
// so every result is ignored.
VOID DisconnectEverywhere(EFI_DRIVER_BINDING_PROTOCOL *Binding, EFI_HANDLE *Handles, UINTN HandleCount) {
  for (UINTN Index = 0; Index < HandleCount; ++Index) {
    gBS->DisconnectController(Handles[Index], Binding->DriverBindingHandle, nullptr);
  }
}

VOID UninstallIfPresent(EFI_HANDLE Handle, EFI_HANDLE BindingHandle, EFI_GUID *Protocol) {
  VOID *Interface = nullptr;
  if (!EFI_ERROR(gBS->HandleProtocol(Handle, Protocol, &Interface))) {
    gBS->UninstallProtocolInterface(BindingHandle, Protocol, Interface);
  }
}

VOID UninstallBinding(EFI_HANDLE Handle, EFI_DRIVER_BINDING_PROTOCOL *Binding) {
  EFI_HANDLE BindingHandle = Binding->DriverBindingHandle;
  gBS->UninstallProtocolInterface(BindingHandle, &gEfiDriverBindingProtocolGuid, Binding);
  UninstallIfPresent(Handle, BindingHandle, &gEfiComponentNameProtocolGuid);
  UninstallIfPresent(Handle, BindingHandle, &gEfiComponentName2ProtocolGuid);
}

}  // namespace

EFI_STATUS EFIAPI UnloadDriverImage(EFI_HANDLE ImageHandle) {
  EFI_HANDLE *Handles = nullptr;
  UINTN HandleCount = 0;
  EFI_STATUS Status = gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &HandleCount, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < HandleCount; ++Index) {
    EFI_DRIVER_BINDING_PROTOCOL *Binding = OwnBindingOn(Handles[Index], ImageHandle);
    if (Binding != nullptr) {
      DisconnectEverywhere(Binding, Handles, HandleCount);
    }
  }

  // A service that could not be stopped (a caller holds one of its instances)
  // still points into this image; the image must stay, bindings and all, so
  // that a later unload can finish the job.
  if (gHttpServiceCount != 0) {
    FreePoolBytes(Handles);
    return EFI_ACCESS_DENIED;
  }
  for (UINTN Index = 0; Index < HandleCount; ++Index) {
    EFI_DRIVER_BINDING_PROTOCOL *Binding = OwnBindingOn(Handles[Index], ImageHandle);
    if (Binding != nullptr) {
      UninstallBinding(Handles[Index], Binding);
    }
  }
  FreePoolBytes(Handles);
  FreeRetiredInstances();
  ClearDriverState();
  return EFI_SUCCESS;
}
