// CreateChild and DestroyChild of the HTTP service binding.

#include "driver/service_binding.h"

#include "driver/http_service.h"
#include "http/driver_call.h"
#include "http/http_instance.h"
#include "http/http_protocol.h"
#include "http/instance_tcp_child.h"

namespace {

// The instance list is also walked by Stop and changed by completions that
// run at TPL_CALLBACK, so every change happens at that priority.
VOID LinkInstance(HttpService *Service, HttpInstance *Instance) {
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  InsertTailList(&Service->Instances, &Instance->ServiceLink);
  ++Service->InstanceCount;
  gBS->RestoreTPL(OldTpl);
}

VOID UnlinkInstance(HttpService *Service, HttpInstance *Instance) {
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  RemoveEntryList(&Instance->ServiceLink);
  --Service->InstanceCount;
  gBS->RestoreTPL(OldTpl);
}

EFI_STATUS RunCreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
  HttpService *Service = OwnServiceOfBinding(This);
  if (Service == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Owned here until it is linked into the service; the service then owns it.
  auto *Instance = AllocateZeroRecord<HttpInstance>();
  if (Instance == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Instance->Signature = HttpInstanceSignature;
  Instance->Service = Service;
  Instance->Method = HttpMethodMax;
  Instance->Http = HttpProtocolTemplate;
  TokenMapInit(&Instance->RequestQueue);
  TokenMapInit(&Instance->ResponseQueue);

  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(ChildHandle, &gEfiHttpProtocolGuid, &Instance->Http,
                                                             static_cast<VOID *>(nullptr));
  if (EFI_ERROR(Status)) {
    TokenMapClean(&Instance->RequestQueue);
    TokenMapClean(&Instance->ResponseQueue);
    Instance->Signature = 0;
    FreePoolBytes(Instance);
    return Status;
  }
  Instance->ChildHandle = *ChildHandle;
  LinkInstance(Instance->Service, Instance);
  return EFI_SUCCESS;
}

EFI_STATUS RunDestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
  HttpService *Service = OwnServiceOfBinding(This);
  if (Service == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(ChildHandle, &gEfiHttpProtocolGuid, &Interface, nullptr, nullptr,
                                        EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return EFI_UNSUPPORTED;
  }
  // Another HTTP driver's child is none of this service's business.
  HttpInstance *Instance = OwnInstanceOfHttp(static_cast<EFI_HTTP_PROTOCOL *>(Interface));
  if (Instance == nullptr) {
    return EFI_UNSUPPORTED;
  }
  if (Instance->Service != Service) {
    return EFI_INVALID_PARAMETER;
  }
  // The uninstall below may reach Stop, and Stop may call here again for the
  // same child; the outer call finishes the work.
  if (Instance->Destroying) {
    return EFI_SUCCESS;
  }
  // An operation of the instance waits further up the stack (this call
  // comes from a notify that its wait let run) and still uses it.
  if (Instance->ActiveCalls != 0) {
    return EFI_ACCESS_DENIED;
  }
  Instance->Destroying = TRUE;
  // The uninstall deletes a handle that carries nothing else, after which the
  // opens naming it could no longer be closed; so they are closed first.
  DetachInstanceHandle(Instance);
  Status = gBS->UninstallProtocolInterface(ChildHandle, &gEfiHttpProtocolGuid, &Instance->Http);
  if (EFI_ERROR(Status)) {
    ReattachInstanceHandle(Instance);
    Instance->Destroying = FALSE;
    return Status;
  }
  InstanceCleanup(Instance);
  UnlinkInstance(Service, Instance);
  // Notifies of the tokens the clean-up completed may still name it.
  RetireInstance(Instance);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
  DriverCall Call = EnterDriverCall(nullptr);
  EFI_STATUS Status = RunCreateChild(This, ChildHandle);
  LeaveDriverCall(Call);
  return Status;
}

EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
  DriverCall Call = EnterDriverCall(nullptr);
  EFI_STATUS Status = RunDestroyChild(This, ChildHandle);
  LeaveDriverCall(Call);
  return Status;
}
