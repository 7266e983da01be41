#pragma once
// The image entry of the driver and the values it keeps for the life of the
// image. Every driver-wide value is set by the entry and cleared again by
// unload (or by an entry that fails), so that a second load of the image in
// the same firmware never sees a pointer of the first.

#include "efi/efi_http_utilities.h"
#include "efi/efi_system_table.h"

// Found at entry, or later by UtilitiesArrivalNotify; null until then. The
// response path parses header blocks through it.
extern EFI_HTTP_UTILITIES_PROTOCOL *gHttpUtilities;

// The image entry. Keeps the firmware tables, locates the deferred-call
// service, hooks the image's Unload and registers the two driver bindings.
// Without a deferred-call service no token could ever complete, so the entry
// then fails with EFI_NOT_FOUND and leaves nothing behind.
extern "C" EFI_STATUS EFIAPI TessaroDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Finds (or waits for) EFI_HTTP_UTILITIES_PROTOCOL and installs the IPv4 and
// the IPv6 binding with their component names. On failure nothing it
// installed stays installed.
EFI_STATUS RegisterDriver(EFI_HANDLE ImageHandle);

// Notify of the utilities protocol's arrival: takes the interface and ends
// the registration once it is there.
VOID EFIAPI UtilitiesArrivalNotify(EFI_EVENT Event, VOID *Context);

// The image's Unload: disconnects both bindings from every handle, removes
// them and their component names, and clears the driver-wide values.
EFI_STATUS EFIAPI UnloadDriverImage(EFI_HANDLE ImageHandle);
