// Children made through other drivers' service bindings, and the release of
// the service's own TCP children.

#include "driver/http_service.h"

#include "driver/service_binding.h"

#include "efi/efi_tcp4.h"
#include "efi/efi_tcp6.h"

namespace {

// Creates and destroys children through service bindings that other drivers publish, and manages
// the HttpService record kept for a controller. Each child operation opens the binding, makes one
// call and closes it again under the same agent handle. AllocateHttpService and FreeHttpService
// keep gHttpServiceCount in step with the live records, and unload relies on that count. *Binding
// is written even when the open fails, so callers test the status before using it.
EFI_STATUS OpenServiceBinding(EFI_HANDLE Controller, EFI_HANDLE AgentHandle, EFI_GUID *ServiceBindingGuid,
                              EFI_SERVICE_BINDING_PROTOCOL **Binding) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(Controller, ServiceBindingGuid, &Interface, AgentHandle, Controller,
                                        EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  *Binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL *>(Interface);
  return Status;
}

// UEFI lets a GET_PROTOCOL open stand, but the firmware keeps a record of it
// in the agent's name until the image goes; closing it once the call is made
// leaves nothing to account for at unload.
VOID CloseServiceBinding(EFI_HANDLE Controller, EFI_HANDLE AgentHandle, EFI_GUID *ServiceBindingGuid) {
  gBS->CloseProtocol(Controller, ServiceBindingGuid, AgentHandle, Controller);
}

}  // namespace

UINTN gHttpServiceCount = 0;

HttpService *AllocateHttpService(EFI_HANDLE Controller) {
  auto *Service = AllocateZeroRecord<HttpService>();
  if (Service == nullptr) {
    return nullptr;
  }
  Service->Signature = HttpServiceSignature;
  Service->NetworkController = Controller;
  // OwnServiceOfBinding recognises the driver's records by these two pointers, so they must stay
  // as set here while the binding is installed.
  Service->BindingInterface.CreateChild = CreateChild;
  Service->BindingInterface.DestroyChild = DestroyChild;
  // An empty list head points to itself, so the zero fill alone would not make a valid list.
  InitializeListHead(&Service->Instances);
  ++gHttpServiceCount;
  return Service;
}

VOID FreeHttpService(HttpService *Service) {
  // Pairs with the increment in AllocateHttpService; a record that is never freed keeps unload
  // returning EFI_ACCESS_DENIED.
  --gHttpServiceCount;
  Service->Signature = 0;
  FreePoolBytes(Service);
}

HttpService *OwnServiceOfBinding(EFI_SERVICE_BINDING_PROTOCOL *Binding) {
  if (Binding == nullptr || Binding->CreateChild != CreateChild || Binding->DestroyChild != DestroyChild) {
    return nullptr;
  }
  // Steps back from the embedded interface to the record around it, which is valid only once both
  // operations have matched.
  HttpService *Service = ServiceOfBinding(Binding);
  return Service->Signature == HttpServiceSignature ? Service : nullptr;
}

EFI_STATUS CreateChildThroughBinding(EFI_HANDLE Controller, EFI_HANDLE AgentHandle,
                                     EFI_GUID *ServiceBindingGuid, EFI_HANDLE *ChildHandle) {
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  EFI_STATUS Status = OpenServiceBinding(Controller, AgentHandle, ServiceBindingGuid, &Binding);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Binding->CreateChild(Binding, ChildHandle);
  // Closed whether or not CreateChild succeeded; the caller gets the status of CreateChild, not of
  // the close.
  CloseServiceBinding(Controller, AgentHandle, ServiceBindingGuid);
  return Status;
}

EFI_STATUS DestroyChildThroughBinding(EFI_HANDLE Controller, EFI_HANDLE AgentHandle,
                                      EFI_GUID *ServiceBindingGuid, EFI_HANDLE ChildHandle) {
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  EFI_STATUS Status = OpenServiceBinding(Controller, AgentHandle, ServiceBindingGuid, &Binding);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Binding->DestroyChild(Binding, ChildHandle);
  CloseServiceBinding(Controller, AgentHandle, ServiceBindingGuid);
  return Status;
}

VOID ReleaseServiceTcpChild(HttpService *Service, BOOLEAN UseIpv6) {
  if (Service == nullptr) {
    return;
  }
  // Points at the field, not a copy of the handle, so that the release can null it in the record.
  EFI_HANDLE *Child = UseIpv6 ? &Service->Tcp6ServiceChild : &Service->Tcp4ServiceChild;
  EFI_HANDLE Agent = UseIpv6 ? Service->Ip6BindingHandle : Service->Ip4BindingHandle;
  EFI_GUID *Protocol = UseIpv6 ? &gEfiTcp6ProtocolGuid : &gEfiTcp4ProtocolGuid;
  EFI_GUID *Binding = UseIpv6 ? &gEfiTcp6ServiceBindingProtocolGuid : &gEfiTcp4ServiceBindingProtocolGuid;
  // A repeated call for the same version ends here, because the first one nulled the field.
  if (*Child == nullptr) {
    return;
  }
  // The close must name the same agent and controller as the open. It comes before the destroy
  // because removing a protocol still open BY_DRIVER makes the firmware disconnect this driver
  // from the child, which would run Stop in the middle of the release.
  gBS->CloseProtocol(*Child, Protocol, Agent, Service->NetworkController);
  DestroyChildThroughBinding(Service->NetworkController, Agent, Binding, *Child);
  *Child = nullptr;
}
