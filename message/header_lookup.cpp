// Header search under ASCII case folding.

#include "message/header_lookup.h"

namespace {

// Folds one byte at a time for both comparisons, which stop at the first difference; the header
// search runs the NUL-terminated one down the list in order.
CHAR8 FoldCase(CHAR8 Character) {
  return (Character >= 'a' && Character <= 'z') ? static_cast<CHAR8>(Character - 'a' + 'A') : Character;
}

}  // namespace

INTN EFIAPI CompareTextNoCase(IN const CHAR8 *First, IN const CHAR8 *Second) {
  // Testing First alone for NUL is enough: where Second ends sooner, its NUL differs from First's
  // byte and stops the loop.
  while (*First != '\0' && FoldCase(*First) == FoldCase(*Second)) {
    ++First;
    ++Second;
  }
  return static_cast<INTN>(static_cast<UINT8>(FoldCase(*First))) -
         static_cast<INTN>(static_cast<UINT8>(FoldCase(*Second)));
}

BOOLEAN EFIAPI MatchTextNoCase(IN const CHAR8 *Text, IN UINTN Length, IN const CHAR8 *Name) {
  UINTN Index = 0;
  while (Index < Length && Name[Index] != '\0' && FoldCase(Text[Index]) == FoldCase(Name[Index])) {
    ++Index;
  }
  // Both must end together: "chunk" with Length 5 stops at the "e" of "chunked" and does not
  // match.
  return Index == Length && Name[Index] == '\0';
}

const EFI_HTTP_HEADER *EFIAPI LookupHeader(IN UINTN HeaderCount, IN const EFI_HTTP_HEADER *Headers,
                                           IN const CHAR8 *Name) {
  if (HeaderCount == 0 || Headers == nullptr || Name == nullptr) {
    return nullptr;
  }
  for (UINTN Index = 0; Index < HeaderCount; ++Index) {
    if (Headers[Index].FieldName != nullptr && CompareTextNoCase(Headers[Index].FieldName, Name) == 0) {
      return &Headers[Index];
    }
  }
  return nullptr;
}
