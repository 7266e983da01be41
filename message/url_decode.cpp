// Percent decoding.

#include "message/url_decode.h"

#include "message/text_numbers.h"

EFI_STATUS EFIAPI DecodeUrlComponent(IN const CHAR8 *Text, IN UINT32 Length, OUT CHAR8 *Output,
                                     OUT UINT32 *OutputLength) {
  if (Text == nullptr || Length == 0 || Output == nullptr || OutputLength == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Written = 0;
  UINT32 Index = 0;
  while (Index < Length) {
    if (Text[Index] != '%') {
      Output[Written++] = Text[Index++];
      continue;
    }
    // Both digits must lie inside the span: the text after it is another
    // component, or not the caller's at all.
    if (Length - Index < 3 || !IsHexDigit(Text[Index + 1]) || !IsHexDigit(Text[Index + 2])) {
      return EFI_INVALID_PARAMETER;
    }
    Output[Written++] = static_cast<CHAR8>(HexDigitValue(Text[Index + 1]) * 16 + HexDigitValue(Text[Index + 2]));
    Index += 3;
  }
  *OutputLength = Written;
  return EFI_SUCCESS;
}
