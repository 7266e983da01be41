// The instance's TCP child: creation, the opens, release.

#include "http/instance_tcp_child.h"

namespace {

// The protocol names and handles of one IP version, as the instance uses them.
struct TcpSide {
  EFI_GUID *Protocol;
  EFI_GUID *ServiceBinding;
  EFI_HANDLE Agent;         // the driver-binding handle of the version
  EFI_HANDLE ServiceChild;  // the service's TCP child of the version
  EFI_HANDLE *Child;        // the instance's own TCP child
  VOID **Interface;         // the protocol on it, opened for ChildHandle
};

TcpSide SideOf(HttpInstance *Instance, BOOLEAN UseIpv6) {
  HttpService *Service = Instance->Service;
  if (UseIpv6) {
    return {&gEfiTcp6ProtocolGuid, &gEfiTcp6ServiceBindingProtocolGuid, Service->Ip6BindingHandle,
            Service->Tcp6ServiceChild, &Instance->Tcp6Child, reinterpret_cast<VOID **>(&Instance->Tcp6Interface)};
  }
  return {&gEfiTcp4ProtocolGuid, &gEfiTcp4ServiceBindingProtocolGuid, Service->Ip4BindingHandle,
          Service->Tcp4ServiceChild, &Instance->Tcp4Child, reinterpret_cast<VOID **>(&Instance->Tcp4Interface)};
}

EFI_STATUS OpenForInstanceHandle(HttpInstance *Instance, const TcpSide &Side) {
  VOID *Unused = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(*Side.Child, Side.Protocol, Side.Interface, Side.Agent,
                                        Instance->ChildHandle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return gBS->OpenProtocol(Side.ServiceChild, Side.Protocol, &Unused, Side.Agent, Instance->ChildHandle,
                           EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
}

VOID CloseForInstanceHandle(HttpInstance *Instance, const TcpSide &Side) {
  if (*Side.Child != nullptr) {
    gBS->CloseProtocol(*Side.Child, Side.Protocol, Side.Agent, Instance->ChildHandle);
  }
  if (Side.ServiceChild != nullptr) {
    gBS->CloseProtocol(Side.ServiceChild, Side.Protocol, Side.Agent, Instance->ChildHandle);
  }
}

}  // namespace

EFI_STATUS OpenInstanceTcpChild(HttpInstance *Instance, BOOLEAN UseIpv6) {
  TcpSide Side = SideOf(Instance, UseIpv6);
  EFI_HANDLE Controller = Instance->Service->NetworkController;
  VOID *Unused = nullptr;
  EFI_STATUS Status = CreateChildThroughBinding(Controller, Side.Agent, Side.ServiceBinding, Side.Child);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = gBS->OpenProtocol(*Side.Child, Side.Protocol, &Unused, Side.Agent, Controller,
                             EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return OpenForInstanceHandle(Instance, Side);
}

VOID ReleaseInstanceTcpChild(HttpInstance *Instance, BOOLEAN UseIpv6) {
  TcpSide Side = SideOf(Instance, UseIpv6);
  EFI_HANDLE Controller = Instance->Service->NetworkController;
  CloseForInstanceHandle(Instance, Side);
  if (*Side.Child != nullptr) {
    gBS->CloseProtocol(*Side.Child, Side.Protocol, Side.Agent, Controller);
    DestroyChildThroughBinding(Controller, Side.Agent, Side.ServiceBinding, *Side.Child);
    *Side.Child = nullptr;
    *Side.Interface = nullptr;
  }
}

VOID DetachInstanceHandle(HttpInstance *Instance) {
  CloseForInstanceHandle(Instance, SideOf(Instance, FALSE));
  CloseForInstanceHandle(Instance, SideOf(Instance, TRUE));
}

// A failed re-open leaves the instance working but no longer named as a child
// of that TCP child; the service still destroys it before it goes itself.
VOID ReattachInstanceHandle(HttpInstance *Instance) {
  TcpSide Side4 = SideOf(Instance, FALSE);
  if (*Side4.Child != nullptr) {
    OpenForInstanceHandle(Instance, Side4);
  }
  TcpSide Side6 = SideOf(Instance, TRUE);
  if (*Side6.Child != nullptr) {
    OpenForInstanceHandle(Instance, Side6);
  }
}
