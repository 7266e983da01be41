// Which driver LoadTessaroDriver starts; the build defines both values
// (cmake/DriverImage.cmake).

#include "host/driver_image.h"

#include <cstdio>

#ifndef TESSARO_DRIVER_IMAGE_PATH
#define TESSARO_DRIVER_IMAGE_PATH ""
#endif
#ifndef TESSARO_USE_DRIVER_IMAGE
#define TESSARO_USE_DRIVER_IMAGE 0
#endif

#if !TESSARO_USE_DRIVER_IMAGE
#include "driver/driver_entry.h"
#endif

namespace tessaro::host {

bool TessaroDriverIsImage() {
  return TESSARO_USE_DRIVER_IMAGE != 0;
}

const char *TessaroDriverImagePath() {
  return TESSARO_DRIVER_IMAGE_PATH;
}

std::string TessaroApplicationImagePath(const std::string &Name) {
  std::string Driver = TESSARO_DRIVER_IMAGE_PATH;
  size_t Slash = Driver.rfind('/');
  return Slash == std::string::npos ? "" : Driver.substr(0, Slash + 1) + Name + ".efi";
}

// A refused image is said on stderr, since callers only see a status; a
// failing entry is the caller's to report.
EFI_STATUS LoadTessaroDriver(Firmware &F, EFI_HANDLE *ImageHandle) {
#if TESSARO_USE_DRIVER_IMAGE
  std::string Why;
  EFI_STATUS Status = F.LoadImageFile(TESSARO_DRIVER_IMAGE_PATH, ImageHandle, &Why);
  if (EfiError(Status) && !Why.empty()) {
    std::fprintf(stderr, "tessaro host: driver image %s: %s\n", TESSARO_DRIVER_IMAGE_PATH,
                 Why.c_str());
  }
  return Status;
#else
  return F.LoadImage(TessaroDriverEntry, ImageHandle);
#endif
}

} // namespace tessaro::host
