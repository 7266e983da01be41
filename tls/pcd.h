#pragma once
// The platform's PCD database as the driver reads it.

#include "efi/efi_pcd.h"

// Found on first use by GetPcdProtocol; null until then. The driver's unload
// clears it with the other driver-wide values, so a later load of the image
// looks it up again.
extern EFI_PCD_PROTOCOL *gPcd;

// The platform's EFI_PCD_PROTOCOL, located on first use and kept; null while
// the platform has none.
EFI_PCD_PROTOCOL *GetPcdProtocol();

// An 8-bit value of the platform token space, read afresh at every call.
// Without a PCD protocol every value reads as 0, which keeps every TLS
// verification switched on.
UINT8 ReadPlatformPcd8(UINTN TokenNumber);
