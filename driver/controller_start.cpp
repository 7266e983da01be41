// StartOnController: attach one IP version of the driver to a network
// controller, creating the controller's HttpService on the first Start.

#include "driver/driver_binding.h"
#include "efi/efi_tcp4.h"
#include "efi/efi_tcp6.h"

namespace {

// The HTTP service binding on Controller: EFI_SUCCESS with *Service set to
// the record an earlier Start installed, or null when there is none;
// EFI_ALREADY_STARTED when the binding there is another driver's, which is
// then left as it is.
EFI_STATUS FindService(EFI_DRIVER_BINDING_PROTOCOL *Binding, EFI_HANDLE Controller, HttpService **Service) {
  *Service = nullptr;
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(Controller, &gEfiHttpServiceBindingProtocolGuid, &Interface,
                                        Binding->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status) || Interface == nullptr) {
    return EFI_SUCCESS;
  }
  // The open only found the record.
  gBS->CloseProtocol(Controller, &gEfiHttpServiceBindingProtocolGuid, Binding->DriverBindingHandle, Controller);
  *Service = OwnServiceOfBinding(static_cast<EFI_SERVICE_BINDING_PROTOCOL *>(Interface));
  return *Service == nullptr ? EFI_ALREADY_STARTED : EFI_SUCCESS;
}

EFI_STATUS InstallService(HttpService *Service) {
  EFI_HANDLE Controller = Service->NetworkController;
  return gBS->InstallMultipleProtocolInterfaces(&Controller, &gEfiHttpServiceBindingProtocolGuid,
                                                &Service->BindingInterface, static_cast<VOID *>(nullptr));
}

// The service's TCP child of the version, opened BY_DRIVER so that the
// firmware counts the driver as managing it; the interface is not needed.
EFI_STATUS AddServiceTcpChild(HttpService *Service, EFI_HANDLE Agent, BOOLEAN UseIpv6) {
  EFI_HANDLE *Child = UseIpv6 ? &Service->Tcp6ServiceChild : &Service->Tcp4ServiceChild;
  EFI_GUID *Protocol = UseIpv6 ? &gEfiTcp6ProtocolGuid : &gEfiTcp4ProtocolGuid;
  EFI_GUID *Binding = UseIpv6 ? &gEfiTcp6ServiceBindingProtocolGuid : &gEfiTcp4ServiceBindingProtocolGuid;
  EFI_STATUS Status = CreateChildThroughBinding(Service->NetworkController, Agent, Binding, Child);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Unused = nullptr;
  return gBS->OpenProtocol(*Child, Protocol, &Unused, Agent, Service->NetworkController,
                           EFI_OPEN_PROTOCOL_BY_DRIVER);
}

}  // namespace

// A failing Start undoes what it did itself, nothing more: a service found
// from an earlier Start stays, whatever state it is in (it may be one whose
// uninstall a consumer refused, kept for that consumer). A service this call
// installed goes again when no TCP child holds it, unless its uninstall is
// refused: then it is kept, as Stop keeps one, rather than freed under the
// consumer that opened it meanwhile.
EFI_STATUS StartOnController(EFI_DRIVER_BINDING_PROTOCOL *Binding, EFI_HANDLE Controller, BOOLEAN UseIpv6) {
  HttpService *Service = nullptr;
  EFI_STATUS Status = FindService(Binding, Controller, &Service);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  bool Created = Service == nullptr;
  if (Created) {
    Service = AllocateHttpService(Controller);
    if (Service == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    Status = InstallService(Service);
    if (EFI_ERROR(Status)) {
      FreeHttpService(Service);
      return Status;
    }
  }
  if ((UseIpv6 ? Service->Tcp6ServiceChild : Service->Tcp4ServiceChild) != nullptr) {
    return EFI_ALREADY_STARTED;
  }

  EFI_HANDLE Agent = Binding->DriverBindingHandle;
  if (UseIpv6) {
    Service->Ip6BindingHandle = Agent;
  } else {
    Service->Ip4BindingHandle = Agent;
  }
  Status = AddServiceTcpChild(Service, Agent, UseIpv6);
  if (!EFI_ERROR(Status)) {
    return EFI_SUCCESS;
  }
  ReleaseServiceTcpChild(Service, UseIpv6);
  if (Created && Service->Tcp4ServiceChild == nullptr && Service->Tcp6ServiceChild == nullptr &&
      !EFI_ERROR(gBS->UninstallProtocolInterface(Controller, &gEfiHttpServiceBindingProtocolGuid,
                                                 &Service->BindingInterface))) {
    FreeHttpService(Service);
  }
  return Status;
}
