#pragma once
// GUID comparison, ordering and printing for host components.

#include <string>

#include "efi/efi_types.h"

namespace tessaro::host {

bool GuidMatches(const EFI_GUID &A, const EFI_GUID &B);

// Strict weak ordering, so GUIDs can key ordered containers.
struct GuidLess {
  bool operator()(const EFI_GUID &A, const EFI_GUID &B) const;
};

// Registry form, upper case: "480F8AE9-0C46-4AA9-BC89-DB9FBA619806".
std::string GuidToString(const EFI_GUID &Guid);

// The C name of a GUID the UEFI headers define ("gEfiTcp4ProtocolGuid"),
// or the registry form for any other.
std::string GuidName(const EFI_GUID &Guid);

} // namespace tessaro::host
