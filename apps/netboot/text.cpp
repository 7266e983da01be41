/*
 * Builds bounded text lines for the console and exit data, and supplies the checksum and status
 * lookup behind the download report. Line's appending methods all go through Put, which alone
 * enforces the capacity and keeps the buffer terminated.
 */
#include "text.h"

namespace netboot {

void Line::Put(CHAR16 C) {
  if (Used < kCapacity) {
    // Buffer has one element beyond kCapacity, so the terminator fits even when Used reaches 512.
    Buffer[Used++] = C;
    Buffer[Used] = 0;
  }
}

Line &Line::Add(const char *Ascii) {
  for (; *Ascii != '\0'; ++Ascii) {
    Put(static_cast<CHAR16>(static_cast<unsigned char>(*Ascii)));
  }
  return *this;
}

Line &Line::Add(const CHAR16 *Text) {
  for (; *Text != 0; ++Text) {
    Put(*Text);
  }
  return *this;
}

Line &Line::Add(const CHAR8 *Text, UINTN Length) {
  for (UINTN I = 0; I < Length; ++I) {
    Put(static_cast<CHAR16>(static_cast<unsigned char>(Text[I])));
  }
  return *this;
}

Line &Line::Decimal(UINT64 Value) {
  // A 64-bit value has at most 20 digits. They come out lowest first, hence the reversed output;
  // do-while prints 0 as "0".
  char Digits[24];
  int Count = 0;
  do {
    Digits[Count++] = static_cast<char>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  while (Count > 0) {
    Put(static_cast<CHAR16>(Digits[--Count]));
  }
  return *this;
}

Line &Line::Hex(UINT64 Value, int Digits) {
  static const char Nibbles[] = "0123456789abcdef";
  // Hex(0x1F, 4) shifts by 12, 8, 4, 0 and gives "001f"; higher digits are dropped.
  for (int Shift = (Digits - 1) * 4; Shift >= 0; Shift -= 4) {
    Put(static_cast<CHAR16>(Nibbles[(Value >> Shift) & 15]));
  }
  return *this;
}

// Bitwise rather than by table: the table would be a writable static the
// image would have to build first, and the bodies are small.
UINT32 Crc32Update(UINT32 Crc, const UINT8 *Bytes, UINTN Length) {
  // This undoes the final inversion of the previous piece, so its result can be passed straight
  // back in.
  Crc = ~Crc;
  for (UINTN I = 0; I < Length; ++I) {
    Crc ^= Bytes[I];
    for (int Bit = 0; Bit < 8; ++Bit) {
      // The mask is all ones when the low bit is set, otherwise zero.
      Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
    }
  }
  return ~Crc;
}

unsigned StatusNumber(UINT32 Code) {
  // EFI_HTTP_STATUS_CODE in the order of its values.
  static const unsigned short Numbers[] = {
      0,   100, 101, 200, 201, 202, 203, 204, 205, 206, 300, 301, 302, 303,
      304, 305, 307, 400, 401, 402, 403, 404, 405, 406, 407, 408, 409, 410,
      411, 412, 413, 414, 415, 416, 417, 500, 501, 502, 503, 504, 505, 308};
  return Code < sizeof(Numbers) / sizeof(Numbers[0]) ? Numbers[Code] : 0;
}

} // namespace netboot
