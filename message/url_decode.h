#pragma once
// Percent decoding of one URL component.

#include "efi/efi_types.h"

// Decodes the Length bytes at Text into Output, which must hold at least
// Length bytes (decoding never grows a text). Each "%" must be followed,
// inside the span, by two hexadecimal digits; the byte they name is written
// ("%00" writes a zero byte). Every other byte is copied unchanged. No NUL
// is appended. *OutputLength receives the number of bytes written.
// Returns EFI_SUCCESS, or EFI_INVALID_PARAMETER for a zero Length, a null
// argument or a bad escape.
EFI_STATUS EFIAPI DecodeUrlComponent(IN const CHAR8 *Text, IN UINT32 Length, OUT CHAR8 *Output,
                                     OUT UINT32 *OutputLength);
