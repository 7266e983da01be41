#pragma once
// The URL scanner: splits the ASCII text of a request URL into components
// without copying anything. Each component found is an offset-and-length
// span into the caller's text; the getters of url_getters.h turn spans into
// what the Request path needs.

#include "efi/efi_types.h"

// Component numbers: the index into UrlParseResult::Components and the bit
// number in ComponentMask.
enum UrlComponent : UINT32 {
  UrlComponentScheme = 0,     // before the first ":" of an absolute URL
  UrlComponentAuthority = 1,  // after "//" up to path, query or fragment
  UrlComponentPath = 2,       // from the "/" that starts it (or a leading "*")
  UrlComponentQuery = 3,      // after "?" up to "#"
  UrlComponentFragment = 4,   // after "#" to the end
  UrlComponentUserInfo = 5,   // the authority before its first "@"
  UrlComponentHost = 6,       // the host, brackets of an IPv6 literal included
  UrlComponentPort = 7,       // after the ":" that ends the host
  UrlComponentCount = 8,
};

// States of the URL scan and of the authority scan, one enumeration for
// both. The comment says which component a byte that enters the state is
// recorded into.
enum UrlState : UINT32 {
  UrlStateStart = 0,           // nothing (initial)
  UrlStateScheme = 1,          // scheme
  UrlStateSchemeColon = 2,     // nothing
  UrlStateFirstSlash = 3,      // nothing
  UrlStateSecondSlash = 4,     // nothing
  UrlStateAuthority = 5,       // authority
  UrlStateAuthorityAt = 6,     // authority; notes that user info is present
  UrlStatePath = 7,            // path
  UrlStateQueryStart = 8,      // nothing
  UrlStateQuery = 9,           // query
  UrlStateFragmentStart = 10,  // nothing
  UrlStateFragment = 11,       // fragment
  UrlStateUserInfo = 12,       // user info
  UrlStateUserInfoEnd = 13,    // nothing
  UrlStateHost = 14,           // host
  UrlStateHostIpv6 = 15,       // host
  UrlStatePortStart = 16,      // nothing
  UrlStatePort = 17,           // port
  UrlStateInvalid = 18,        // the URL is rejected
};

// One component: Offset bytes from the first byte of the parsed text,
// Length bytes long. Meaningful only when its ComponentMask bit is set.
struct UrlComponentSpan {
  UINT32 Offset;
  UINT32 Length;
};

struct UrlParseResult {
  UINT16 ComponentMask;  // bit n set when component n was found
  UrlComponentSpan Components[UrlComponentCount];
};

inline bool UrlHasComponent(const UrlParseResult *Result, UrlComponent Component) {
  return (Result->ComponentMask & (1U << Component)) != 0;
}

// Scans Length bytes of URL text at Url (need not be NUL-terminated) and
// returns in *Result a new zero-filled pool record of the components found.
// The caller owns the record and frees it with FreePoolBytes; it is never
// changed afterwards. Accepted are absolute URLs (with user info, a
// bracketed IPv6 host, a port), origin-form targets starting with "/" and
// "*". Rejected are only a space, CR or LF anywhere and two "@" in a row in
// the authority; whether a scheme, host or port is present is the caller's
// question.
// Returns EFI_SUCCESS; EFI_INVALID_PARAMETER for a zero Length, a null Url
// or Result, or a rejected URL; EFI_OUT_OF_RESOURCES. On failure nothing is
// returned and nothing stays allocated.
EFI_STATUS EFIAPI ParseUrl(IN const CHAR8 *Url, IN UINT32 Length, OUT UrlParseResult **Result);
