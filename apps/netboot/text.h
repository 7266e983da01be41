#pragma once
// Text and numbers for a freestanding application: UCS-2 lines built in a
// fixed buffer for ConOut, and the CRC-32 that names what was received.

#include "efi/efi_types.h"

namespace netboot {

// A UCS-2 line of bounded length; what does not fit is cut.
class Line {
public:
  Line &Add(const char *Ascii);
  Line &Add(const CHAR16 *Text);
  Line &Add(const CHAR8 *Text, UINTN Length);
  Line &Decimal(UINT64 Value);
  Line &Hex(UINT64 Value, int Digits);
  CHAR16 *Text() { return Buffer; }
  UINTN Length() const { return Used; }

private:
  void Put(CHAR16 C);
  static constexpr UINTN kCapacity = 512;
  CHAR16 Buffer[kCapacity + 1] = {};
  UINTN Used = 0;
};

// CRC-32 (IEEE 802.3, reflected, as the boot services compute it), carried
// over pieces: start with 0.
UINT32 Crc32Update(UINT32 Crc, const UINT8 *Bytes, UINTN Length);

// The HTTP status number of an EFI_HTTP_STATUS_CODE; 0 when it has none.
unsigned StatusNumber(UINT32 Code);

} // namespace netboot
