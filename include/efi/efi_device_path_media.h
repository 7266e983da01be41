// The media file-path device path node: how a boot manager names the file an image is loaded from.
#pragma once

#include "efi_system_table.h"

#define MEDIA_DEVICE_PATH 0x04
#define MEDIA_FILEPATH_DP 0x04

#pragma pack(push, 1)
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header; // Length: 4 + the size of PathName, its null included
  // followed by PathName: a null-terminated UCS-2 path
} FILEPATH_DEVICE_PATH;
#pragma pack(pop)

EFI_STATIC_ASSERT(sizeof(FILEPATH_DEVICE_PATH) == 4);
