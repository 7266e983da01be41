#pragma once
// Formatted output on the system table's console.

#include "efi/efi_types.h"

// Longest console line, terminator included.
constexpr UINTN ConsolePrintBufferLength = 321;

// Formats Format into a UCS-2 line and writes it with ConOut->OutputString.
// A line feed of the format becomes carriage return plus line feed (an
// existing CR before or after it is absorbed into that pair). Directives:
// %a (CHAR8 string), %s (CHAR16 string), %c, %d, %u, %x, %X with an optional
// l for 64-bit values, and %%. Output beyond 320 characters is cut off.
// Returns the number of characters produced; 0 when the pool has no room for
// the line or OutputString fails.
UINTN ConsolePrint(const CHAR8 *Format, ...);
