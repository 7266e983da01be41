// UEFI driver binding, component name and component name 2 protocols and their GUIDs.
#pragma once

#include "efi_system_table.h"

// ---------------------------------------------------------------------------
// Driver binding protocol.
// ---------------------------------------------------------------------------
#define EFI_DRIVER_BINDING_PROTOCOL_GUID { 0x18A031AB, 0xB443, 0x4D1A, { 0xA5, 0xC0, 0x0C, 0x09, 0x26, 0x1E, 0x9F, 0x71 } }

typedef struct EFI_DRIVER_BINDING_PROTOCOL EFI_DRIVER_BINDING_PROTOCOL;

// Tests whether the driver can manage the controller. It may be called many times, also for
// controllers already in use, so it has to leave the device and the handle's state as it found
// them.
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_BINDING_SUPPORTED)(IN EFI_DRIVER_BINDING_PROTOCOL *This,
                                                         IN EFI_HANDLE ControllerHandle,
                                                         IN EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath OPTIONAL);
// Called after Supported has succeeded for the same controller. For a bus driver, a null
// RemainingDevicePath asks for all children, while a path limits the request to the child its
// first node describes; an end node asks for none.
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_BINDING_START)(IN EFI_DRIVER_BINDING_PROTOCOL *This,
                                                     IN EFI_HANDLE ControllerHandle,
                                                     IN EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath OPTIONAL);
// Works in two steps for a bus driver. With NumberOfChildren above zero it stops only the children
// in ChildHandleBuffer; with zero it releases the controller itself and the buffer is unused. A
// bus with three children thus gets a call with 3 first and one with 0 after.
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_BINDING_STOP)(IN EFI_DRIVER_BINDING_PROTOCOL *This,
                                                    IN EFI_HANDLE ControllerHandle, IN UINTN NumberOfChildren,
                                                    IN EFI_HANDLE *ChildHandleBuffer OPTIONAL);

// The firmware calls through this table for as long as it is installed, so it has to outlive the
// driver's entry point.
struct EFI_DRIVER_BINDING_PROTOCOL {
  EFI_DRIVER_BINDING_SUPPORTED Supported;
  EFI_DRIVER_BINDING_START Start;
  EFI_DRIVER_BINDING_STOP Stop;
  // Ranks drivers that could manage the same controller: higher values are tried first, once the
  // override protocols have had their say. Four padding bytes follow, placing ImageHandle at 32.
  UINT32 Version;
  // Image that holds the driver's code. One image can install several bindings, each on its own
  // DriverBindingHandle but with this same value.
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DriverBindingHandle;
};
EFI_STATIC_ASSERT(sizeof(EFI_DRIVER_BINDING_PROTOCOL) == 48);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_DRIVER_BINDING_PROTOCOL) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_DRIVER_BINDING_PROTOCOL, Supported) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_DRIVER_BINDING_PROTOCOL, Start) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_DRIVER_BINDING_PROTOCOL, Stop) == 16);
EFI_STATIC_ASSERT(offsetof(EFI_DRIVER_BINDING_PROTOCOL, Version) == 24);
EFI_STATIC_ASSERT(offsetof(EFI_DRIVER_BINDING_PROTOCOL, ImageHandle) == 32);
EFI_STATIC_ASSERT(offsetof(EFI_DRIVER_BINDING_PROTOCOL, DriverBindingHandle) == 40);

// ---------------------------------------------------------------------------
// Component name protocol (ISO 639-2 language codes, e.g. "eng").
// ---------------------------------------------------------------------------
#define EFI_COMPONENT_NAME_PROTOCOL_GUID { 0x107A772C, 0xD5E1, 0x11D4, { 0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D } }

typedef struct EFI_COMPONENT_NAME_PROTOCOL EFI_COMPONENT_NAME_PROTOCOL;

// The returned string belongs to the driver, so callers must neither free nor change it.
typedef EFI_STATUS(EFIAPI *EFI_COMPONENT_NAME_GET_DRIVER_NAME)(IN EFI_COMPONENT_NAME_PROTOCOL *This,
                                                               IN CHAR8 *Language, OUT CHAR16 **DriverName);
// A null ChildHandle asks for the name of the controller itself; otherwise the name is that of the
// child, which only a driver that creates children can supply.
typedef EFI_STATUS(EFIAPI *EFI_COMPONENT_NAME_GET_CONTROLLER_NAME)(IN EFI_COMPONENT_NAME_PROTOCOL *This,
                                                                   IN EFI_HANDLE ControllerHandle,
                                                                   IN EFI_HANDLE ChildHandle OPTIONAL,
                                                                   IN CHAR8 *Language, OUT CHAR16 **ControllerName);

struct EFI_COMPONENT_NAME_PROTOCOL {
  EFI_COMPONENT_NAME_GET_DRIVER_NAME GetDriverName;
  EFI_COMPONENT_NAME_GET_CONTROLLER_NAME GetControllerName;
  // Three-letter codes run together without separators: "engfra" lists two languages and is read
  // in steps of three characters.
  CHAR8 *SupportedLanguages;
};
EFI_STATIC_ASSERT(sizeof(EFI_COMPONENT_NAME_PROTOCOL) == 24);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_COMPONENT_NAME_PROTOCOL) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_COMPONENT_NAME_PROTOCOL, GetDriverName) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_COMPONENT_NAME_PROTOCOL, GetControllerName) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_COMPONENT_NAME_PROTOCOL, SupportedLanguages) == 16);

// ---------------------------------------------------------------------------
// Component name 2 protocol (RFC 4646 language codes, e.g. "en").
// ---------------------------------------------------------------------------
#define EFI_COMPONENT_NAME2_PROTOCOL_GUID { 0x6A7A5CFF, 0xE8D9, 0x4F70, { 0xBA, 0xDA, 0x75, 0xAB, 0x30, 0x25, 0xCE, 0x14 } }

// Separate type with the same layout as the older protocol. Installation takes untyped pointers,
// so pairing a table with the wrong GUID compiles and shows up only as failed language matches.
typedef struct EFI_COMPONENT_NAME2_PROTOCOL EFI_COMPONENT_NAME2_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_COMPONENT_NAME2_GET_DRIVER_NAME)(IN EFI_COMPONENT_NAME2_PROTOCOL *This,
                                                                IN CHAR8 *Language, OUT CHAR16 **DriverName);
typedef EFI_STATUS(EFIAPI *EFI_COMPONENT_NAME2_GET_CONTROLLER_NAME)(IN EFI_COMPONENT_NAME2_PROTOCOL *This,
                                                                    IN EFI_HANDLE ControllerHandle,
                                                                    IN EFI_HANDLE ChildHandle OPTIONAL,
                                                                    IN CHAR8 *Language,
                                                                    OUT CHAR16 **ControllerName);

struct EFI_COMPONENT_NAME2_PROTOCOL {
  EFI_COMPONENT_NAME2_GET_DRIVER_NAME GetDriverName;
  EFI_COMPONENT_NAME2_GET_CONTROLLER_NAME GetControllerName;
  // Codes vary in length here, so semicolons separate them: "en;fr-FR" lists two. The
  // three-character stepping of the older format would split this list wrongly.
  CHAR8 *SupportedLanguages;
};
EFI_STATIC_ASSERT(sizeof(EFI_COMPONENT_NAME2_PROTOCOL) == 24);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_COMPONENT_NAME2_PROTOCOL) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_COMPONENT_NAME2_PROTOCOL, GetDriverName) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_COMPONENT_NAME2_PROTOCOL, GetControllerName) == 8);
EFI_STATIC_ASSERT(offsetof(EFI_COMPONENT_NAME2_PROTOCOL, SupportedLanguages) == 16);

#ifdef __cplusplus
// Defined as objects because boot services take GUIDs by address, which a brace-list macro can't
// provide.
inline EFI_GUID gEfiDriverBindingProtocolGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;
inline EFI_GUID gEfiComponentNameProtocolGuid = EFI_COMPONENT_NAME_PROTOCOL_GUID;
inline EFI_GUID gEfiComponentName2ProtocolGuid = EFI_COMPONENT_NAME2_PROTOCOL_GUID;
#endif
