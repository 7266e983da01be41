// UEFI service binding protocol (the shape shared by every network service binding).
#pragma once

#include "efi_types.h"

// Lets a consumer create and destroy its own child instance of a network protocol. The driver
// returns a handle from CreateChild, and the same handle goes back to DestroyChild.
typedef struct EFI_SERVICE_BINDING_PROTOCOL EFI_SERVICE_BINDING_PROTOCOL;

// *ChildHandle must be initialised: NULL asks for a new handle, while any other value names an
// existing handle to extend.
typedef EFI_STATUS(EFIAPI *EFI_SERVICE_BINDING_CREATE_CHILD)(IN EFI_SERVICE_BINDING_PROTOCOL *This,
                                                             IN OUT EFI_HANDLE *ChildHandle);
typedef EFI_STATUS(EFIAPI *EFI_SERVICE_BINDING_DESTROY_CHILD)(IN EFI_SERVICE_BINDING_PROTOCOL *This,
                                                              IN EFI_HANDLE ChildHandle);

struct EFI_SERVICE_BINDING_PROTOCOL {
  EFI_SERVICE_BINDING_CREATE_CHILD CreateChild;
  EFI_SERVICE_BINDING_DESTROY_CHILD DestroyChild;
};
EFI_STATIC_ASSERT(sizeof(EFI_SERVICE_BINDING_PROTOCOL) == 16);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_SERVICE_BINDING_PROTOCOL) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_SERVICE_BINDING_PROTOCOL, CreateChild) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_SERVICE_BINDING_PROTOCOL, DestroyChild) == 8);
