// The caller's URL: ASCII copy, scheme admission, request targets.

#include "http/request_url.h"

#include "message/header_lookup.h"
#include "support/base.h"

namespace {

constexpr const CHAR8 HttpsPrefix[] = "https://";
constexpr UINTN HttpsPrefixLength = sizeof(HttpsPrefix) - 1;

// A new pool text: Prefix (0 or 1 bytes) then Length bytes of Text, and a NUL.
CHAR8 *CopyText(const CHAR8 *Prefix, UINTN PrefixLength, const CHAR8 *Text, UINTN Length) {
  auto *Copy = static_cast<CHAR8 *>(AllocatePoolBytes(PrefixLength + Length + 1));
  if (Copy != nullptr) {
    CopyBytes(Copy, Prefix, PrefixLength);
    CopyBytes(Copy + PrefixLength, Text, Length);
    Copy[PrefixLength + Length] = '\0';
  }
  return Copy;
}

UINT32 ComponentEnd(const UrlParseResult *Parsed, UrlComponent Component) {
  return Parsed->Components[Component].Offset + Parsed->Components[Component].Length;
}

// The length of Text up to its fragment ("#...") or its end. The fragment
// is the client's own (RFC 9110 section 7.1): it never goes in a request
// target. Past the authority the first "#" starts it.
UINTN LengthBeforeFragment(const CHAR8 *Text) {
  UINTN Length = 0;
  while (Text[Length] != '\0' && Text[Length] != '#') {
    ++Length;
  }
  return Length;
}

}  // namespace

EFI_STATUS MeasureCallerUrl(const CHAR16 *Url, UINTN *Length) {
  BOOLEAN Narrow = TRUE;
  UINTN Count = 0;
  for (; Url[Count] != 0; ++Count) {
    Narrow = Narrow && Url[Count] <= 0x7F;
  }
  *Length = Count;
  return Narrow ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

VOID NarrowCallerUrl(const CHAR16 *Url, UINTN Length, CHAR8 *Ascii) {
  for (UINTN Index = 0; Index < Length; ++Index) {
    Ascii[Index] = static_cast<CHAR8>(Url[Index]);
  }
  Ascii[Length] = '\0';
}

BOOLEAN UrlIsHttps(const CHAR8 *Url) {
  // The match stops at the first byte that differs, the NUL of a shorter URL
  // among them, so nothing past the URL is read.
  return MatchTextNoCase(Url, HttpsPrefixLength, HttpsPrefix);
}

// The authority's end comes from the parse: a "/" searched for after "//"
// may lie inside the query ("https://host?a=/b").
EFI_STATUS MakeOriginTarget(const CHAR8 *Url, const UrlParseResult *Parsed, CHAR8 **Target) {
  if (!UrlHasComponent(Parsed, UrlComponentAuthority)) {
    return EFI_NOT_FOUND;
  }
  const CHAR8 *Rest = Url + ComponentEnd(Parsed, UrlComponentAuthority);
  UINTN RestLength = LengthBeforeFragment(Rest);
  CHAR8 *Copy = Rest[0] == '/' ? CopyText("", 0, Rest, RestLength) : CopyText("/", 1, Rest, RestLength);
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Target = Copy;
  return EFI_SUCCESS;
}

// User info and its "@" are everything of the authority before the host.
EFI_STATUS MakeAbsoluteTarget(const CHAR16 *Url, CHAR8 **Target) {
  UINTN Length = 0;
  EFI_STATUS Status = MeasureCallerUrl(Url, &Length);
  if (EFI_ERROR(Status) || Length >= UrlLengthLimit) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Ascii = static_cast<CHAR8 *>(AllocatePoolBytes(Length + 1));
  if (Ascii == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  NarrowCallerUrl(Url, Length, Ascii);
  UrlParseResult *Parsed = nullptr;
  Status = ParseUrl(Ascii, static_cast<UINT32>(Length), &Parsed);
  if (EFI_ERROR(Status)) {
    FreePoolBytes(Ascii);
    return Status;
  }
  UINT32 AfterAuthority = UrlHasComponent(Parsed, UrlComponentAuthority) ? ComponentEnd(Parsed, UrlComponentAuthority) : 0;
  Length = AfterAuthority + LengthBeforeFragment(Ascii + AfterAuthority);
  Ascii[Length] = '\0';
  if (UrlHasComponent(Parsed, UrlComponentAuthority) && UrlHasComponent(Parsed, UrlComponentHost)) {
    UINT32 AuthorityStart = Parsed->Components[UrlComponentAuthority].Offset;
    UINT32 HostStart = Parsed->Components[UrlComponentHost].Offset;
    MoveBytes(Ascii + AuthorityStart, Ascii + HostStart, Length + 1 - HostStart);
  }
  FreePoolBytes(Parsed);
  *Target = Ascii;
  return EFI_SUCCESS;
}
