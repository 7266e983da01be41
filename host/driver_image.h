#pragma once
// The Tessaro driver as this build runs it: the entry linked into the
// program (the default), or the PE32+ image bin/tessaro.efi loaded from its
// file (a build with TESSARO_USE_DRIVER_IMAGE=ON). Tests and tools that
// load the driver through its entry go through LoadTessaroDriver, so one
// option switches all of them.

#include <string>

#include "host/firmware.h"

namespace tessaro::host {

// Loads and starts the driver: Firmware::LoadImage(TessaroDriverEntry) or
// Firmware::LoadImageFile(the image). The status of the entry, or why the
// image was refused.
EFI_STATUS LoadTessaroDriver(Firmware &F, EFI_HANDLE *ImageHandle);

// Whether LoadTessaroDriver loads the image.
bool TessaroDriverIsImage();

// Where this build put the driver image; "" when it built none (no clang
// for the Win64 target or no lld-link).
const char *TessaroDriverImagePath();

// Where this build put the EFI application Name (bin/Name.efi, next to the
// driver image); "" when it built no images.
std::string TessaroApplicationImagePath(const std::string &Name);

} // namespace tessaro::host
