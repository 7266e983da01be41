#pragma once
// The driver's answers to the firmware's name queries, installed next to both
// driver bindings. The driver names itself; it names no controller or child.

#include "efi/efi_driver_binding.h"

// "eng" (ISO 639-2) and "en" (RFC 4646); the same two records serve both
// bindings.
extern EFI_COMPONENT_NAME_PROTOCOL HttpComponentName;
extern EFI_COMPONENT_NAME2_PROTOCOL HttpComponentName2;

// One entry per name, then an end entry whose two members are null.
struct DriverNameEntry {
  const CHAR8 *Languages;  // ASCII codes separated by ';'
  const CHAR16 *Name;
};
extern const DriverNameEntry DriverNameTable[];

// The driver's name, for a language the record supports. The record tells
// which kind of code Language is: HttpComponentName2 takes RFC 4646 codes
// compared whole, any other record 3-letter ISO 639-2 codes.
EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME_PROTOCOL *This, CHAR8 *Language, CHAR16 **DriverName);
EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME2_PROTOCOL *This, CHAR8 *Language, CHAR16 **DriverName);

// Always EFI_UNSUPPORTED.
EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                    EFI_HANDLE ChildHandle, CHAR8 *Language, CHAR16 **ControllerName);
EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                    EFI_HANDLE ChildHandle, CHAR8 *Language, CHAR16 **ControllerName);
