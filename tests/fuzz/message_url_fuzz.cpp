// ParseUrl and every getter on arbitrary text, the way the Request path
// uses them. Checked beyond the sanitizers: spans lie inside the text, in
// order and inside the authority where they belong; statuses are the
// documented ones; nothing leaks.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_firmware.h"
#include "message/ip_text.h"
#include "message/url_getters.h"
#include "message/url_parser.h"

namespace {

void Require(bool Condition) {
  if (!Condition) {
    std::abort();
  }
}

bool Inside(const UrlComponentSpan &Inner, const UrlComponentSpan &Outer) {
  return Inner.Offset >= Outer.Offset && Inner.Offset + Inner.Length <= Outer.Offset + Outer.Length;
}

void CheckSpans(const UrlParseResult *Result, size_t Size) {
  Require((Result->ComponentMask >> UrlComponentCount) == 0);
  UINT64 PreviousEnd = 0;
  for (UINT32 Component = 0; Component < UrlComponentCount; ++Component) {
    const UrlComponentSpan &Span = Result->Components[Component];
    if (!UrlHasComponent(Result, static_cast<UrlComponent>(Component))) {
      // An absent component must have a zero span, so a reader that skips the mask sees length 0
      // and not stale numbers.
      Require(Span.Offset == 0 && Span.Length == 0);
      continue;
    }
    // Present means not empty. The sum is taken in 64 bits, so a large offset and length cannot
    // wrap to a small end and pass.
    Require(Span.Length > 0 && static_cast<UINT64>(Span.Offset) + Span.Length <= Size);
    // Scheme to fragment appear in that order, without overlap.
    if (Component <= UrlComponentFragment) {
      Require(Span.Offset >= PreviousEnd);
      PreviousEnd = static_cast<UINT64>(Span.Offset) + Span.Length;
    } else {
      // Components numbered after the fragment are parts of the authority, so they overlap it and
      // cannot join the order check above.
      Require(UrlHasComponent(Result, UrlComponentAuthority));
      Require(Inside(Span, Result->Components[UrlComponentAuthority]));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  tessaro::fuzz::LeakCheck Leaks;
  // Exactly Size bytes, so a read past the text is caught.
  std::vector<CHAR8> Url(Data, Data + Size);
  UrlParseResult *Result = nullptr;
  const EFI_STATUS Status = ParseUrl(Url.data(), static_cast<UINT32>(Size), &Result);
  if (EFI_ERROR(Status)) {
    Require(Status == EFI_INVALID_PARAMETER && Result == nullptr);
    return 0;
  }
  Require(Status == EFI_SUCCESS && Result != nullptr);
  CheckSpans(Result, Size);
  const UINT32 HostLength =
      UrlHasComponent(Result, UrlComponentHost) ? Result->Components[UrlComponentHost].Length : 0;

  CHAR8 *HostName = nullptr;
  EFI_STATUS HostStatus = GetUrlHostName(Url.data(), Result, &HostName);
  Require(HostStatus == EFI_SUCCESS || HostStatus == EFI_INVALID_PARAMETER || HostStatus == EFI_NOT_FOUND);
  // Holds both ways: no host must give EFI_NOT_FOUND, and a host that is there but malformed must
  // give another status.
  Require((HostStatus == EFI_NOT_FOUND) == (HostLength == 0));
  if (HostStatus == EFI_SUCCESS) {
    Require(std::strlen(HostName) <= HostLength);
    EFI_IPv4_ADDRESS Ip4;
    // Most host names are not IPv4 text, so a refusal is as good as a success here; other statuses
    // are findings.
    EFI_STATUS Ip4Status = Ipv4TextToAddress(HostName, &Ip4);
    Require(Ip4Status == EFI_SUCCESS || Ip4Status == EFI_INVALID_PARAMETER);
    FreePoolBytes(HostName);
  }

  EFI_IPv6_ADDRESS Ip6;
  EFI_STATUS Ip6Status = GetUrlIpv6Address(Url.data(), Result, &Ip6);
  Require(Ip6Status == EFI_SUCCESS || Ip6Status == EFI_INVALID_PARAMETER || Ip6Status == EFI_NOT_FOUND);
  if (Ip6Status == EFI_SUCCESS) {
    const UrlComponentSpan &Host = Result->Components[UrlComponentHost];
    // For "[::1]" at offset 7 with length 5, the brackets must be at 7 and 11.
    Require(Url[Host.Offset] == '[' && Url[Host.Offset + Host.Length - 1] == ']');
  }

  // Starts at 1 so that the check for 0 after a failure proves the getter wrote the output.
  UINT16 Port = 1;
  EFI_STATUS PortStatus = GetUrlPort(Url.data(), Result, &Port);
  Require(PortStatus == EFI_SUCCESS || PortStatus == EFI_INVALID_PARAMETER || PortStatus == EFI_NOT_FOUND);
  Require(PortStatus == EFI_SUCCESS || Port == 0);

  // Freed last, because the getters and the Host reference above read the spans from it.
  FreePoolBytes(Result);
  return 0;
}
