// UEFI loaded image protocol and its GUID.
#pragma once

#include "efi_system_table.h"

// Describes a loaded image to itself and to others: where it came from, what options it was given
// and where it sits in memory. The firmware installs one on each image handle, and an image
// usually opens it on its own handle at entry.
#define EFI_LOADED_IMAGE_PROTOCOL_GUID { 0x5B1B31A1, 0x9562, 0x11D2, { 0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }
#define EFI_LOADED_IMAGE_PROTOCOL_REVISION 0x1000U

typedef struct {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;

  // Source location of the image.
  EFI_HANDLE DeviceHandle;
  // Path of the file relative to DeviceHandle, so both are needed to locate the image.
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  VOID *Reserved;

  // Image's load options.
  UINT32 LoadOptionsSize;
  // Binary data of LoadOptionsSize bytes. It is often UCS-2 text, but a terminator isn't
  // guaranteed, so the size must bound any read.
  VOID *LoadOptions;

  // Location where the image was loaded.
  VOID *ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  // Filled in by the image itself; while null, the running image can't be unloaded.
  EFI_IMAGE_UNLOAD Unload;
} EFI_LOADED_IMAGE_PROTOCOL;
EFI_STATIC_ASSERT(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 96);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_LOADED_IMAGE_PROTOCOL) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Revision) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ParentHandle) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, SystemTable) == 16);
EFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 24);
EFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 32);
EFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Reserved) == 40);
EFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 48);
EFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 56);
EFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 64);
EFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 72);
EFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageCodeType) == 80);
EFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageDataType) == 84);
EFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 88);

#ifdef __cplusplus
inline EFI_GUID gEfiLoadedImageProtocolGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
#endif
