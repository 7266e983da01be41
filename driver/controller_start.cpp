// StartOnController: attach one IP version of the driver to a network
// controller, creating the controller's HttpService on the first Start.

#include "driver/driver_binding.h"
#include "efi/efi_tcp4.h"
#include "efi/efi_tcp6.h"

namespace {

// The service an earlier Start installed on Controller, or null.
HttpService *FindService(EFI_DRIVER_BINDING_PROTOCOL *Binding, EFI_HANDLE Controller) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(Controller, &gEfiHttpServiceBindingProtocolGuid, &Interface,
                                        Binding->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status) || Interface == nullptr) {
    return nullptr;
  }
  // The record is the driver's own; the open only found it.
  gBS->CloseProtocol(Controller, &gEfiHttpServiceBindingProtocolGuid, Binding->DriverBindingHandle, Controller);
  return ServiceOfBinding(static_cast<EFI_SERVICE_BINDING_PROTOCOL *>(Interface));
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

EFI_STATUS StartOnController(EFI_DRIVER_BINDING_PROTOCOL *Binding, EFI_HANDLE Controller, BOOLEAN UseIpv6) {
  EFI_STATUS Status = EFI_SUCCESS;
  HttpService *Service = FindService(Binding, Controller);
  bool Installed = Service != nullptr;
  if (Service == nullptr) {
    Service = AllocateHttpService(Controller);
    if (Service == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    Status = InstallService(Service);
    Installed = !EFI_ERROR(Status);
  }

  if (!EFI_ERROR(Status)) {
    EFI_HANDLE Agent = Binding->DriverBindingHandle;
    if (UseIpv6) {
      Service->Ip6BindingHandle = Agent;
    } else {
      Service->Ip4BindingHandle = Agent;
    }
    if ((UseIpv6 ? Service->Tcp6ServiceChild : Service->Tcp4ServiceChild) != nullptr) {
      return EFI_ALREADY_STARTED;
    }
    Status = AddServiceTcpChild(Service, Agent, UseIpv6);
    if (!EFI_ERROR(Status)) {
      return EFI_SUCCESS;
    }
  }

  // The other IP version may still hold the service; only an empty one goes.
  ReleaseServiceTcpChild(Service, UseIpv6);
  if (Service->Tcp4ServiceChild == nullptr && Service->Tcp6ServiceChild == nullptr) {
    if (Installed) {
      gBS->UninstallProtocolInterface(Controller, &gEfiHttpServiceBindingProtocolGuid, &Service->BindingInterface);
    }
    FreeHttpService(Service);
  }
  return Status;
}
