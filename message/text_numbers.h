#pragma once
// The two text-to-number readers of the message library. URL ports, address
// literals, Content-Length values and status numbers are all read with them.

#include "efi/efi_types.h"

// Longest text either reader accepts, counted up to one beyond. A guard
// against being handed an unterminated buffer, not a limit any real
// number comes near.
inline constexpr UINTN MaxNumberTextLength = 1000000;

// Reads a decimal number from the NUL-terminated Text.
//   Leading spaces and tabs, then leading "0"s, are skipped; digits are then
//   accumulated up to the first non-digit. A text without digits reads as 0.
//   End (optional) receives the first character not consumed.
// Returns EFI_SUCCESS; EFI_INVALID_PARAMETER for a null Text or Value or a
// text longer than MaxNumberTextLength; EFI_UNSUPPORTED when the value
// would pass 2^64-1, with *Value all ones and End on the digit that
// overflowed.
EFI_STATUS EFIAPI DecimalTextToUint64(IN const CHAR8 *Text, OUT const CHAR8 **End OPTIONAL, OUT UINT64 *Value);

// The same for hexadecimal digits (0-9, A-F, a-f). After the leading zeros a
// single "x" or "X" is skipped when a "0" precedes it ("0x1f" is 0x1f); an
// "x" with no "0" before it ends the reading at once with value 0.
EFI_STATUS EFIAPI HexTextToUint64(IN const CHAR8 *Text, OUT const CHAR8 **End OPTIONAL, OUT UINT64 *Value);

// Character classes shared by the message library.
inline bool IsDecimalDigit(CHAR8 Character) { return Character >= '0' && Character <= '9'; }
inline bool IsHexDigit(CHAR8 Character) {
  return IsDecimalDigit(Character) || (Character >= 'A' && Character <= 'F') ||
         (Character >= 'a' && Character <= 'f');
}
// The value of a character for which IsHexDigit holds.
inline UINT8 HexDigitValue(CHAR8 Character) {
  if (IsDecimalDigit(Character)) {
    return static_cast<UINT8>(Character - '0');
  }
  if (Character >= 'a') {
    return static_cast<UINT8>(Character - 'a' + 10);
  }
  return static_cast<UINT8>(Character - 'A' + 10);
}
