#pragma once
// The per-controller record of the driver and the helpers that create and
// destroy children through another driver's service binding.
//
// Ownership: the driver binding owns each HttpService (Start allocates it,
// the last Stop of the controller frees it); a service owns its instances.

#include "efi/efi_http.h"
#include "efi/efi_service_binding.h"
#include "support/base.h"

struct HttpService {
  // Installed on NetworkController as EFI_HTTP_SERVICE_BINDING_PROTOCOL; the
  // service-binding operations find the record as the one that contains it.
  EFI_SERVICE_BINDING_PROTOCOL BindingInterface;
  // HttpServiceSignature while the record is alive; cleared when it is freed.
  UINT32 Signature;
  // DriverBindingHandle of the IPv4 and the IPv6 binding: the agent of every
  // open and close made for that IP version.
  EFI_HANDLE Ip4BindingHandle;
  EFI_HANDLE Ip6BindingHandle;
  EFI_HANDLE NetworkController;
  // Created by the Start of each IP version. They only tie the controller to
  // the driver in the firmware's parent-child relations; nothing is sent
  // through them. Null while that IP version is not started.
  EFI_HANDLE Tcp4ServiceChild;
  EFI_HANDLE Tcp6ServiceChild;
  // The HttpInstance children, linked through their ServiceLink. Changed only
  // at TPL_CALLBACK.
  ListEntry Instances;
  UINTN InstanceCount;
};

constexpr UINT32 HttpServiceSignature = RecordSignature('T', 'h', 'S', 'v');

inline HttpService *ServiceOfBinding(EFI_SERVICE_BINDING_PROTOCOL *Binding) {
  return CONTAINING_RECORD(Binding, HttpService, BindingInterface);
}

// The service behind Binding when it is one of this driver's, else null
// (also for a null Binding). Another driver's HTTP service binding may sit
// on the same controller; its table may be all there is at that address, so
// its two operations are compared first and nothing beyond the table is
// read until they are ours.
HttpService *OwnServiceOfBinding(EFI_SERVICE_BINDING_PROTOCOL *Binding);

// Services alive in the driver. Unload refuses to remove the bindings while
// it is not zero, since each service's interfaces point into the image.
extern UINTN gHttpServiceCount;

// A zero-filled record for Controller with its service-binding operations and
// an empty instance list, not yet installed; null when the pool is exhausted.
HttpService *AllocateHttpService(EFI_HANDLE Controller);

// Frees a record that is no longer installed and has no instances.
VOID FreeHttpService(HttpService *Service);

// Opens the service binding ServiceBindingGuid on Controller (GET_PROTOCOL,
// for AgentHandle) and creates a child through it into *ChildHandle. Returns
// the first failing status; nothing is undone.
EFI_STATUS CreateChildThroughBinding(EFI_HANDLE Controller, EFI_HANDLE AgentHandle,
                                     EFI_GUID *ServiceBindingGuid, EFI_HANDLE *ChildHandle);

// The same open, then DestroyChild of ChildHandle; returns its status.
EFI_STATUS DestroyChildThroughBinding(EFI_HANDLE Controller, EFI_HANDLE AgentHandle,
                                      EFI_GUID *ServiceBindingGuid, EFI_HANDLE ChildHandle);

// Closes the driver's BY_DRIVER open of the service's TCP child of one IP
// version, destroys that child and nulls it. Nothing for a null service or a
// version that is not started.
VOID ReleaseServiceTcpChild(HttpService *Service, BOOLEAN UseIpv6);
