// The two driver-binding records, their Supported tests and the thin Start and
// Stop entries that name the IP version.

#include "driver/driver_binding.h"

#include "driver/component_name.h"
#include "efi/efi_tcp4.h"
#include "efi/efi_tcp6.h"

// Ties the firmware's driver model to the shared start and stop code, once for each IP version.
// Supported probes the controller for the matching TCP service binding, while Start and Stop pass
// their arguments on with a flag, FALSE for IPv4 and TRUE for IPv6. Both records begin with null
// handles. InstallBindingWithNames has to fill them first, because the Supported probe names
// This->DriverBindingHandle as its agent.
EFI_DRIVER_BINDING_PROTOCOL HttpIp4Binding = {
    HttpIp4BindingSupported, HttpIp4BindingStart, HttpIp4BindingStop, HttpDriverBindingVersion, nullptr, nullptr,
};

EFI_DRIVER_BINDING_PROTOCOL HttpIp6Binding = {
    HttpIp6BindingSupported, HttpIp6BindingStart, HttpIp6BindingStop, HttpDriverBindingVersion, nullptr, nullptr,
};

namespace {

// TEST_PROTOCOL hands back no interface, so null is passed for it. Every open failure becomes
// EFI_UNSUPPORTED, which leaves Supported just two possible results.
EFI_STATUS TestForProtocol(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_GUID *Protocol) {
  EFI_STATUS Status = gBS->OpenProtocol(Controller, Protocol, nullptr, This->DriverBindingHandle, Controller,
                                        EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return EFI_UNSUPPORTED;
  }
  // The firmware records even a test in the agent's name; it is not kept.
  gBS->CloseProtocol(Controller, Protocol, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS InstallBindingWithNames(EFI_HANDLE ImageHandle, EFI_DRIVER_BINDING_PROTOCOL *Binding,
                                   EFI_HANDLE BindingHandle) {
  // Unload recognises its own bindings by comparing this field with the image being unloaded, so
  // it must hold the handle given to the entry.
  Binding->ImageHandle = ImageHandle;
  Binding->DriverBindingHandle = BindingHandle;
  // The address of the record's own field is passed, so a handle the firmware creates for a null
  // BindingHandle lands in the record, where later opens and closes read it as their agent. The
  // call installs all three interfaces or none, and the null pointer ends its argument list.
  return gBS->InstallMultipleProtocolInterfaces(&Binding->DriverBindingHandle,                    //
                                                &gEfiDriverBindingProtocolGuid, Binding,          //
                                                &gEfiComponentNameProtocolGuid, &HttpComponentName,
                                                &gEfiComponentName2ProtocolGuid, &HttpComponentName2,
                                                static_cast<VOID *>(nullptr));
}

// The remaining device path names no part of a network controller this driver
// cares about, so it is not looked at.
EFI_STATUS EFIAPI HttpIp4BindingSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                          EFI_DEVICE_PATH_PROTOCOL *) {
  return TestForProtocol(This, Controller, &gEfiTcp4ServiceBindingProtocolGuid);
}

EFI_STATUS EFIAPI HttpIp6BindingSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                          EFI_DEVICE_PATH_PROTOCOL *) {
  return TestForProtocol(This, Controller, &gEfiTcp6ServiceBindingProtocolGuid);
}

EFI_STATUS EFIAPI HttpIp4BindingStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                      EFI_DEVICE_PATH_PROTOCOL *) {
  return StartOnController(This, Controller, FALSE);
}

EFI_STATUS EFIAPI HttpIp6BindingStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                      EFI_DEVICE_PATH_PROTOCOL *) {
  return StartOnController(This, Controller, TRUE);
}

EFI_STATUS EFIAPI HttpIp4BindingStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                     UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) {
  // Controller may be a TCP child rather than the network controller, so it is passed on unchanged
  // for StopOnController to sort out.
  return StopOnController(This, Controller, NumberOfChildren, ChildHandleBuffer, FALSE);
}

EFI_STATUS EFIAPI HttpIp6BindingStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                     UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) {
  return StopOnController(This, Controller, NumberOfChildren, ChildHandleBuffer, TRUE);
}
