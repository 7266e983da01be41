// Component names: "Tessaro" in "eng" and "en".

#include "driver/component_name.h"

#include "support/base.h"

namespace {

CHAR8 Iso639Languages[] = "eng";
CHAR8 Rfc4646Languages[] = "en";

enum LanguageRule {
  LanguageRuleIso639,   // a run of 3-letter codes; the first three characters decide
  LanguageRuleRfc4646,  // ';'-separated codes, each compared as a whole string
};

// Compares Language's first three characters with Code; stops at the first
// difference, so a shorter Language is never read past its end.
bool MatchesIso639Code(const CHAR8 *Language, const CHAR8 *Code) {
  for (UINTN Index = 0; Index < 3; ++Index) {
    if (Language[Index] != Code[Index]) {
      return false;
    }
  }
  return true;
}

bool IsIso639Supported(const CHAR8 *Language, const CHAR8 *Supported) {
  UINTN Length = AsciiLength(Supported);
  for (UINTN Offset = 0; Offset + 3 <= Length; Offset += 3) {
    if (MatchesIso639Code(Language, Supported + Offset)) {
      return true;
    }
  }
  return false;
}

bool IsRfc4646Supported(const CHAR8 *Language, const CHAR8 *Supported) {
  const CHAR8 *Entry = Supported;
  while (*Entry != '\0') {
    UINTN Length = 0;
    while (Entry[Length] != '\0' && Entry[Length] != ';') {
      ++Length;
    }
    if (Length > 0 && AsciiLength(Language) == Length && CompareBytes(Language, Entry, Length) == 0) {
      return true;
    }
    Entry += Length;
    if (*Entry == ';') {
      ++Entry;
    }
  }
  return false;
}

EFI_STATUS LookUpDriverName(const CHAR8 *Supported, LanguageRule Rule, const CHAR8 *Language,
                            CHAR16 **DriverName) {
  if (Language == nullptr || DriverName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Supported == nullptr) {
    return EFI_UNSUPPORTED;
  }
  bool Known = Rule == LanguageRuleRfc4646 ? IsRfc4646Supported(Language, Supported)
                                           : IsIso639Supported(Language, Supported);
  if (!Known) {
    return EFI_UNSUPPORTED;
  }
  // The table's only entry lists both supported languages; the name is handed
  // out read-only, as the interface's CHAR16 ** requires a non-const pointer.
  *DriverName = const_cast<CHAR16 *>(DriverNameTable[0].Name);
  return EFI_SUCCESS;
}

}  // namespace

const DriverNameEntry DriverNameTable[] = {
    {"eng;en", u"Tessaro"},
    {nullptr, nullptr},
};

EFI_COMPONENT_NAME_PROTOCOL HttpComponentName = {GetDriverName, GetControllerName, Iso639Languages};
EFI_COMPONENT_NAME2_PROTOCOL HttpComponentName2 = {GetDriverName, GetControllerName, Rfc4646Languages};

EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME_PROTOCOL *This, CHAR8 *Language, CHAR16 **DriverName) {
  const CHAR8 *Supported = This == nullptr ? nullptr : This->SupportedLanguages;
  return LookUpDriverName(Supported, LanguageRuleIso639, Language, DriverName);
}

EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME2_PROTOCOL *This, CHAR8 *Language, CHAR16 **DriverName) {
  const CHAR8 *Supported = This == nullptr ? nullptr : This->SupportedLanguages;
  LanguageRule Rule = This == &HttpComponentName2 ? LanguageRuleRfc4646 : LanguageRuleIso639;
  return LookUpDriverName(Supported, Rule, Language, DriverName);
}

EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME_PROTOCOL *, EFI_HANDLE, EFI_HANDLE, CHAR8 *, CHAR16 **) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL *, EFI_HANDLE, EFI_HANDLE, CHAR8 *, CHAR16 **) {
  return EFI_UNSUPPORTED;
}
