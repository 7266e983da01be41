#pragma once
// The caller's URL as Request and the queued-request walk use it: copied to
// ASCII, admitted by scheme, and cut into the request target that goes on
// the request line.

#include "efi/efi_types.h"
#include "message/url_parser.h"

// A URL of this many characters or more is never copied.
constexpr UINTN UrlLengthLimit = 1000000;

// Counts the UTF-16 units of Url before its NUL into *Length.
// EFI_INVALID_PARAMETER when any unit lies above 0x7F: keeping only its low
// byte could turn it into "/", "@", ":" or "." and so change the host or the
// path that is sent.
EFI_STATUS MeasureCallerUrl(const CHAR16 *Url, UINTN *Length);

// Writes the Length units of Url (measured by MeasureCallerUrl), one byte
// each, and a NUL into Ascii, which has room for Length + 1 bytes.
VOID NarrowCallerUrl(const CHAR16 *Url, UINTN Length, CHAR8 *Ascii);

// TRUE when Url begins with "https://", letters in any case.
BOOLEAN UrlIsHttps(const CHAR8 *Url);

// The origin-form target of a parsed URL: everything after the authority
// (path, query and fragment as the caller wrote them), with a "/" in front
// when nothing or only a query or fragment follows the authority. *Target
// is a new NUL-terminated pool text the caller frees. EFI_NOT_FOUND when
// the URL has no authority, EFI_OUT_OF_RESOURCES.
EFI_STATUS MakeOriginTarget(const CHAR8 *Url, const UrlParseResult *Parsed, CHAR8 **Target);

// The absolute-form target of a caller's URL for a queued request: the
// ASCII URL without user info (RFC 9110, section 4.2.4: a sender must not
// send it, and it would put credentials in the server's logs). *Target is a
// new NUL-terminated pool text the caller frees. EFI_INVALID_PARAMETER for
// a unit above 0x7F or a URL of UrlLengthLimit characters or more; the
// status of ParseUrl; EFI_OUT_OF_RESOURCES.
EFI_STATUS MakeAbsoluteTarget(const CHAR16 *Url, CHAR8 **Target);
