// Decimal and hexadecimal readers over NUL-terminated text.

#include "message/text_numbers.h"

namespace {

// True when Text is longer than MaxNumberTextLength; stops counting one
// beyond, so a huge buffer costs no more than the limit.
bool TextTooLong(const CHAR8 *Text) {
  UINTN Length = 0;
  while (Length <= MaxNumberTextLength && Text[Length] != '\0') {
    ++Length;
  }
  return Length > MaxNumberTextLength;
}

const CHAR8 *SkipBlanksAndZeros(const CHAR8 *Text) {
  while (*Text == ' ' || *Text == '\t') {
    ++Text;
  }
  while (*Text == '0') {
    ++Text;
  }
  return Text;
}

// Accumulates digits of Base (10 or 16) from Cursor until the first
// non-digit. Overflow leaves all ones and the cursor on the digit that did
// not fit.
EFI_STATUS AccumulateDigits(const CHAR8 *Cursor, UINT64 Base, const CHAR8 **End, UINT64 *Value) {
  EFI_STATUS Status = EFI_SUCCESS;
  UINT64 Result = 0;
  while (Base == 16 ? IsHexDigit(*Cursor) : IsDecimalDigit(*Cursor)) {
    UINT64 Digit = HexDigitValue(*Cursor);
    if (Result > (~static_cast<UINT64>(0) - Digit) / Base) {
      Result = ~static_cast<UINT64>(0);
      Status = EFI_UNSUPPORTED;
      break;
    }
    Result = Result * Base + Digit;
    ++Cursor;
  }
  *Value = Result;
  if (End != nullptr) {
    *End = Cursor;
  }
  return Status;
}

}  // namespace

EFI_STATUS EFIAPI DecimalTextToUint64(IN const CHAR8 *Text, OUT const CHAR8 **End OPTIONAL, OUT UINT64 *Value) {
  if (Text == nullptr || Value == nullptr || TextTooLong(Text)) {
    return EFI_INVALID_PARAMETER;
  }
  return AccumulateDigits(SkipBlanksAndZeros(Text), 10, End, Value);
}

EFI_STATUS EFIAPI HexTextToUint64(IN const CHAR8 *Text, OUT const CHAR8 **End OPTIONAL, OUT UINT64 *Value) {
  if (Text == nullptr || Value == nullptr || TextTooLong(Text)) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR8 *AfterBlanks = Text;
  while (*AfterBlanks == ' ' || *AfterBlanks == '\t') {
    ++AfterBlanks;
  }
  const CHAR8 *Cursor = SkipBlanksAndZeros(Text);
  if (*Cursor == 'x' || *Cursor == 'X') {
    if (Cursor == AfterBlanks) {
      // An "x" that no "0" introduces is not a prefix: nothing is read.
      *Value = 0;
      if (End != nullptr) {
        *End = Cursor;
      }
      return EFI_SUCCESS;
    }
    ++Cursor;
  }
  return AccumulateDigits(Cursor, 16, End, Value);
}
