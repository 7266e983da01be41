#pragma once
// Driver-wide values private to the entry and unload of the image.

#include "efi/efi_system_table.h"

// The registration event of the utilities protocol's arrival; null once the
// protocol was found or the event closed.
extern EFI_EVENT gUtilitiesArrivalEvent;

// Closes what the entry left open and nulls every driver-wide value, so that
// the next load of the image starts from nothing.
VOID ClearDriverState();
