#pragma once
// EFI_HTTP_SERVICE_BINDING_PROTOCOL: how callers get and give back HTTP
// instances. Both operations find their HttpService as the record containing
// the interface they are called on.

#include "efi/efi_service_binding.h"

// Makes an HttpInstance in HttpStateIdle and installs its EFI_HTTP_PROTOCOL on
// *ChildHandle (a null handle makes the firmware create one). Nothing else is
// created or opened: the instance's TCP child comes with Configure.
EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle);

// Uninstalls the instance's EFI_HTTP_PROTOCOL, releases everything it holds
// and frees it. When the uninstall is refused (a caller holds the protocol),
// the instance stays whole and usable. A second call arriving while the
// first still runs succeeds without doing anything.
EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle);
