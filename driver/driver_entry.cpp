// The image entry and the registration of the two driver bindings.

#include "driver/driver_entry.h"

#include "driver/component_name.h"
#include "driver/driver_binding.h"
#include "driver/driver_state.h"
#include "efi/efi_loaded_image.h"
#include "support/base.h"
#include "support/deferred_call.h"

namespace {

VOID LocateUtilities() {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiHttpUtilitiesProtocolGuid, nullptr, &Interface))) {
    Interface = nullptr;
  }
  gHttpUtilities = static_cast<EFI_HTTP_UTILITIES_PROTOCOL *>(Interface);
}

// The response path needs the utilities protocol; when it is not there yet
// the driver loads anyway and picks it up when it is installed. The signal
// covers an installation that happened between the look-up and the
// registration.
VOID FindOrAwaitUtilities() {
  LocateUtilities();
  if (gHttpUtilities != nullptr) {
    return;
  }
  VOID *Registration = nullptr;
  gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, UtilitiesArrivalNotify, nullptr, &gUtilitiesArrivalEvent);
  gBS->RegisterProtocolNotify(&gEfiHttpUtilitiesProtocolGuid, gUtilitiesArrivalEvent, &Registration);
  gBS->SignalEvent(gUtilitiesArrivalEvent);
}

}  // namespace

VOID EFIAPI UtilitiesArrivalNotify(EFI_EVENT Event, VOID *) {
  LocateUtilities();
  if (gHttpUtilities != nullptr && Event != nullptr) {
    gBS->CloseEvent(Event);
    if (Event == gUtilitiesArrivalEvent) {
      gUtilitiesArrivalEvent = nullptr;
    }
  }
}

EFI_STATUS RegisterDriver(EFI_HANDLE ImageHandle) {
  FindOrAwaitUtilities();
  EFI_STATUS Status = InstallBindingWithNames(ImageHandle, &HttpIp4Binding, ImageHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A null handle makes the firmware create one for the IPv6 binding.
  Status = InstallBindingWithNames(ImageHandle, &HttpIp6Binding, nullptr);
  if (EFI_ERROR(Status)) {
    gBS->UninstallMultipleProtocolInterfaces(HttpIp4Binding.DriverBindingHandle,                //
                                             &gEfiDriverBindingProtocolGuid, &HttpIp4Binding,  //
                                             &gEfiComponentNameProtocolGuid, &HttpComponentName,
                                             &gEfiComponentName2ProtocolGuid, &HttpComponentName2,
                                             static_cast<VOID *>(nullptr));
    return Status;
  }
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI TessaroDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;

  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  EFI_IMAGE_UNLOAD PreviousUnload = nullptr;
  EFI_STATUS Status = LocateDeferredCallService();
  if (!EFI_ERROR(Status)) {
    VOID *Interface = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, &Interface))) {
      LoadedImage = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
      PreviousUnload = LoadedImage->Unload;
      LoadedImage->Unload = UnloadDriverImage;
    }
    Status = RegisterDriver(ImageHandle);
  }

  // A failed entry leaves the image as it found it: no hook, no event, no
  // driver-wide pointer.
  if (EFI_ERROR(Status)) {
    if (LoadedImage != nullptr) {
      LoadedImage->Unload = PreviousUnload;
    }
    ClearDriverState();
  }
  return Status;
}
