#pragma once
// The IPv4 and the IPv6 driver binding. A controller qualifies for a binding
// when it carries the TCP service binding of that IP version. Both bindings
// share one HttpService per controller.
//
// Stop is called with a TCP child as its controller: the driver opens the
// TCP protocol of its TCP children (the service's, and each configured
// instance's) BY_DRIVER, so the firmware disconnects the driver from such a
// child, first naming the HTTP children that opened it BY_CHILD_CONTROLLER,
// then naming none.

#include "driver/http_service.h"
#include "efi/efi_driver_binding.h"

constexpr UINT32 HttpDriverBindingVersion = 0xA;

// ImageHandle and DriverBindingHandle are set by InstallBindingWithNames at
// entry and cleared at unload.
extern EFI_DRIVER_BINDING_PROTOCOL HttpIp4Binding;
extern EFI_DRIVER_BINDING_PROTOCOL HttpIp6Binding;

// Stores ImageHandle and BindingHandle in Binding and installs it with the two
// component-name records on Binding->DriverBindingHandle (a null handle makes
// the firmware create one).
EFI_STATUS InstallBindingWithNames(EFI_HANDLE ImageHandle, EFI_DRIVER_BINDING_PROTOCOL *Binding,
                                   EFI_HANDLE BindingHandle);

EFI_STATUS EFIAPI HttpIp4BindingSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                          EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI HttpIp6BindingSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                          EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI HttpIp4BindingStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                      EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI HttpIp6BindingStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                      EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI HttpIp4BindingStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                     UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer);
EFI_STATUS EFIAPI HttpIp6BindingStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                     UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer);

// The first Start on a controller creates its HttpService and installs the
// HTTP service binding; each IP version adds a TCP child of its own.
// EFI_ALREADY_STARTED when this version's TCP child exists already.
EFI_STATUS StartOnController(EFI_DRIVER_BINDING_PROTOCOL *Binding, EFI_HANDLE Controller, BOOLEAN UseIpv6);

// With children: destroys the listed HTTP children. Without: releases this
// version's service TCP child, and with the last one the service.
EFI_STATUS StopOnController(EFI_DRIVER_BINDING_PROTOCOL *Binding, EFI_HANDLE Handle, UINTN NumberOfChildren,
                            EFI_HANDLE *ChildHandleBuffer, BOOLEAN UseIpv6);

// What StopOnController hands DestroyListedChild for each instance.
struct DestroyListedContext {
  EFI_SERVICE_BINDING_PROTOCOL *ServiceBinding;
  UINTN NumberOfChildren;
  EFI_HANDLE *ChildHandleBuffer;
};

// Destroys the instance of Entry (a ServiceLink) through the service binding
// when its ChildHandle is one of the listed children.
EFI_STATUS DestroyListedChild(ListEntry *Entry, DestroyListedContext *Context);
