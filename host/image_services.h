#pragma once
// gBS->LoadImage as a boot manager calls it: an image from a buffer (with
// the device path it came from), or from the file a media file-path node
// names (read from this machine's file system: the host has no volumes).

#include "host/firmware.h"

namespace tessaro::host {

EFI_STATUS BootServicesLoadImage(Firmware &F, EFI_HANDLE ParentImageHandle,
                                 const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                 const void *SourceBuffer, UINTN SourceSize,
                                 EFI_HANDLE *ImageHandle);

// A device path of one media file-path node for Path, and its end node.
std::vector<uint8_t> FilePathDevicePath(const std::string &Path);

} // namespace tessaro::host
