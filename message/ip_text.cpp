// IPv4 and IPv6 address literals.

#include "message/ip_text.h"

#include "message/text_numbers.h"
#include "support/base.h"

namespace {

constexpr UINT64 MaxIpv4Octet = 255;
constexpr UINT64 MaxIpv4Prefix = 32;
constexpr UINT64 MaxIpv6Prefix = 128;
constexpr UINTN Ipv6AddressBytes = 16;
constexpr UINTN MaxIpv6GroupText = 4;

// Where the IPv6 scan stands: before a group or a "::", at the digits of a
// group (or of the prefix length), after a group; then ended or failed.
enum Ipv6ScanStep {
  Ipv6StepSeparator,
  Ipv6StepDigits,
  Ipv6StepAfterGroup,
  Ipv6StepEnd,
  Ipv6StepFail,
};

}  // namespace

EFI_STATUS EFIAPI Ipv4TextToAddress(IN const CHAR8 *Text, OUT EFI_IPv4_ADDRESS *Address) {
  if (Text == nullptr || Address == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_IPv4_ADDRESS Result;
  const CHAR8 *Cursor = Text;
  for (UINTN Index = 0; Index < sizeof(Result.Addr); ++Index) {
    UINT64 Octet = 0;
    if (Index > 0) {
      if (*Cursor != '.') {
        return EFI_INVALID_PARAMETER;
      }
      ++Cursor;
    }
    if (!IsDecimalDigit(*Cursor) || DecimalTextToUint64(Cursor, &Cursor, &Octet) != EFI_SUCCESS ||
        Octet > MaxIpv4Octet) {
      return EFI_INVALID_PARAMETER;
    }
    Result.Addr[Index] = static_cast<UINT8>(Octet);
  }
  if (*Cursor == '/') {
    UINT64 Prefix = 0;
    if (DecimalTextToUint64(Cursor + 1, &Cursor, &Prefix) != EFI_SUCCESS || Prefix > MaxIpv4Prefix) {
      return EFI_INVALID_PARAMETER;
    }
  }
  if (*Cursor != '\0') {
    return EFI_INVALID_PARAMETER;
  }
  *Address = Result;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ipv6TextToAddress(IN const CHAR8 *Text, OUT const CHAR8 **End OPTIONAL,
                                    OUT EFI_IPv6_ADDRESS *Address) {
  if (Text == nullptr || Address == nullptr) {
    return EFI_UNSUPPORTED;
  }
  // Groups are written in order into Scratch; the bytes after a "::" are
  // moved to the end of the address once the count of groups is known.
  UINT8 Scratch[Ipv6AddressBytes] = {};
  UINTN Written = 0;
  UINTN Compression = 0;
  bool Compressed = false;
  bool PrefixMode = false;
  const CHAR8 *Cursor = Text;
  Ipv6ScanStep Step = Ipv6StepSeparator;

  while (Step != Ipv6StepEnd && Step != Ipv6StepFail) {
    switch (Step) {
      case Ipv6StepSeparator:
        if (IsHexDigit(*Cursor)) {
          Step = Ipv6StepDigits;
          break;
        }
        if (*Cursor != ':' || PrefixMode || Compressed || Written >= Ipv6AddressBytes) {
          Step = Ipv6StepFail;
          break;
        }
        // Only a "::" gets here, its first ":" having ended the group
        // before; at the very start both are read here, since a text may
        // begin with "::" but not with a lone ":".
        ++Cursor;
        Compression = Written;
        Compressed = true;
        if (Written == 0) {
          if (*Cursor != ':') {
            Step = Ipv6StepFail;
            break;
          }
          ++Cursor;
        }
        if (IsHexDigit(*Cursor)) {
          Step = Ipv6StepDigits;
        } else if (*Cursor == '/') {
          Step = Ipv6StepAfterGroup;
        } else {
          Step = Ipv6StepEnd;
        }
        break;

      case Ipv6StepDigits:
        if (PrefixMode) {
          UINT64 Prefix = 0;
          const CHAR8 *PrefixEnd = Cursor;
          if (DecimalTextToUint64(Cursor, &PrefixEnd, &Prefix) != EFI_SUCCESS || PrefixEnd == Cursor ||
              Prefix > MaxIpv6Prefix) {
            Step = Ipv6StepFail;
            break;
          }
          Cursor = PrefixEnd;
          Step = Ipv6StepEnd;
        } else {
          UINT64 Group = 0;
          const CHAR8 *GroupEnd = Cursor;
          if (HexTextToUint64(Cursor, &GroupEnd, &Group) != EFI_SUCCESS ||
              static_cast<UINTN>(GroupEnd - Cursor) > MaxIpv6GroupText) {
            Step = Ipv6StepFail;
            break;
          }
          // Reached only with Written at most 14: a ":" after the eighth
          // group ends the scan before another group can start.
          Scratch[Written] = static_cast<UINT8>(Group >> 8);
          Scratch[Written + 1] = static_cast<UINT8>(Group);
          Written += 2;
          Cursor = GroupEnd;
          Step = Ipv6StepAfterGroup;
        }
        break;

      case Ipv6StepAfterGroup:
        if (*Cursor == '/') {
          PrefixMode = true;
          ++Cursor;
          Step = Ipv6StepSeparator;
        } else if (*Cursor == ':' && Written == Ipv6AddressBytes) {
          Step = Ipv6StepEnd;
        } else if (*Cursor == ':') {
          ++Cursor;
          Step = Ipv6StepSeparator;
        } else {
          Step = Ipv6StepEnd;
        }
        break;

      case Ipv6StepEnd:
      case Ipv6StepFail:
        break;
    }
  }

  if (Step == Ipv6StepFail || (Compressed && Written == Ipv6AddressBytes) ||
      (!Compressed && Written < Ipv6AddressBytes)) {
    return EFI_UNSUPPORTED;
  }
  UINTN Gap = Ipv6AddressBytes - Written;
  ZeroBytes(Address->Addr, Ipv6AddressBytes);
  CopyBytes(Address->Addr, Scratch, Compression);
  CopyBytes(Address->Addr + Compression + Gap, Scratch + Compression, Written - Compression);
  if (End != nullptr) {
    *End = Cursor;
  }
  return EFI_SUCCESS;
}
