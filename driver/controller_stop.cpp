// StopOnController: detach one IP version of the driver, or destroy the HTTP
// children the firmware names. The handle Stop receives is a TCP child that
// the driver opened BY_DRIVER; that open names the network controller.

#include "driver/driver_binding.h"
#include "efi/efi_tcp4.h"
#include "efi/efi_tcp6.h"
#include "http/http_instance.h"

namespace {

// The ControllerHandle of the first BY_DRIVER open of Protocol on Handle, or
// null when there is none or the open information cannot be read.
EFI_HANDLE FindNetworkController(EFI_HANDLE Handle, EFI_GUID *Protocol) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN EntryCount = 0;
  if (EFI_ERROR(gBS->OpenProtocolInformation(Handle, Protocol, &Entries, &EntryCount))) {
    return nullptr;
  }
  EFI_HANDLE Controller = nullptr;
  for (UINTN Index = 0; Index < EntryCount; ++Index) {
    if ((Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
      Controller = Entries[Index].ControllerHandle;
      break;
    }
  }
  FreePoolBytes(Entries);
  return Controller;
}

// Whether Entry is still linked into Head; compares addresses only, so a
// freed entry is never read.
bool IsStillListed(const ListEntry *Head, const ListEntry *Entry) {
  for (const ListEntry *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
    if (Link == Entry) {
      return true;
    }
  }
  return false;
}

// One walk over the instances. A destroyed entry is gone together with its
// successor link, so the walk then starts again from the head.
EFI_STATUS DestroyListedPass(HttpService *Service, DestroyListedContext *Context) {
  ListEntry *Head = &Service->Instances;
  ListEntry *Entry = Head->ForwardLink;
  while (Entry != Head) {
    EFI_STATUS Status = DestroyListedChild(Entry, Context);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Entry = IsStillListed(Head, Entry) ? Entry->ForwardLink : Head->ForwardLink;
  }
  return EFI_SUCCESS;
}

// Walks until a pass leaves as many instances as the one before it.
EFI_STATUS DestroyListedChildren(HttpService *Service, DestroyListedContext *Context) {
  UINTN PreviousCount = 0;
  for (;;) {
    EFI_STATUS Status = DestroyListedPass(Service, Context);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    UINTN Count = CountListEntries(&Service->Instances);
    if (Count == PreviousCount) {
      return EFI_SUCCESS;
    }
    PreviousCount = Count;
  }
}

// Instances that were never configured opened no TCP child, so no disconnect
// ever names them. Before the service goes they are destroyed here; otherwise
// their EFI_HTTP_PROTOCOL would stay installed around a freed service.
EFI_STATUS DestroyRemainingInstances(HttpService *Service) {
  ListEntry *Head = &Service->Instances;
  ListEntry *Entry = Head->ForwardLink;
  while (Entry != Head) {
    HttpInstance *Instance = InstanceOfServiceLink(Entry);
    EFI_STATUS Status = Service->BindingInterface.DestroyChild(&Service->BindingInterface, Instance->ChildHandle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Entry = IsStillListed(Head, Entry) ? Entry->ForwardLink : Head->ForwardLink;
  }
  // An instance whose destruction is already under way further up the stack
  // keeps the service alive.
  return IsListEmpty(Head) ? EFI_SUCCESS : EFI_ACCESS_DENIED;
}

// Releases the service's TCP child of the version; with the last of the two
// the service goes as well. Its remaining instances go first. The TCP child
// is released before the service binding is uninstalled: that uninstall may
// delete the controller's handle, after which the open naming it could no
// longer be closed. A service whose binding cannot be uninstalled (a caller
// holds it) is kept rather than freed under that caller.
EFI_STATUS StopServiceSide(HttpService *Service, BOOLEAN UseIpv6) {
  EFI_HANDLE OtherChild = UseIpv6 ? Service->Tcp4ServiceChild : Service->Tcp6ServiceChild;
  if (OtherChild == nullptr) {
    EFI_STATUS Status = DestroyRemainingInstances(Service);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  ReleaseServiceTcpChild(Service, UseIpv6);
  if (Service->Tcp4ServiceChild != nullptr || Service->Tcp6ServiceChild != nullptr) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = gBS->UninstallProtocolInterface(Service->NetworkController, &gEfiHttpServiceBindingProtocolGuid,
                                                      &Service->BindingInterface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FreeHttpService(Service);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS StopOnController(EFI_DRIVER_BINDING_PROTOCOL *Binding, EFI_HANDLE Handle, UINTN NumberOfChildren,
                            EFI_HANDLE *ChildHandleBuffer, BOOLEAN UseIpv6) {
  EFI_HANDLE Controller = FindNetworkController(Handle, UseIpv6 ? &gEfiTcp6ProtocolGuid : &gEfiTcp4ProtocolGuid);
  if (Controller == nullptr) {
    return EFI_SUCCESS;
  }
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(Controller, &gEfiHttpServiceBindingProtocolGuid, &Interface,
                                        Binding->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The open only found the record; another driver's binding is left alone.
  gBS->CloseProtocol(Controller, &gEfiHttpServiceBindingProtocolGuid, Binding->DriverBindingHandle, Controller);
  HttpService *Service = OwnServiceOfBinding(static_cast<EFI_SERVICE_BINDING_PROTOCOL *>(Interface));
  if (Service == nullptr) {
    return EFI_UNSUPPORTED;
  }

  if (NumberOfChildren != 0) {
    DestroyListedContext Context = {&Service->BindingInterface, NumberOfChildren, ChildHandleBuffer};
    return DestroyListedChildren(Service, &Context);
  }
  return StopServiceSide(Service, UseIpv6);
}

EFI_STATUS DestroyListedChild(ListEntry *Entry, DestroyListedContext *Context) {
  if (Entry == nullptr || Context == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Context->NumberOfChildren == 0 || Context->ChildHandleBuffer == nullptr) {
    return EFI_SUCCESS;
  }
  EFI_HANDLE ChildHandle = InstanceOfServiceLink(Entry)->ChildHandle;
  for (UINTN Index = 0; Index < Context->NumberOfChildren; ++Index) {
    if (Context->ChildHandleBuffer[Index] == ChildHandle) {
      return Context->ServiceBinding->DestroyChild(Context->ServiceBinding, ChildHandle);
    }
  }
  return EFI_SUCCESS;
}
