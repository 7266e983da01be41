#pragma once
// What the Request path takes out of a parsed URL: the host name, a
// bracketed IPv6 literal, the port. Each getter takes the same URL text
// that was given to ParseUrl, together with its result.

#include "efi/efi_types.h"
#include "message/url_parser.h"

// *HostName receives a new NUL-terminated pool text: the percent-decoded
// host, brackets of an IPv6 literal kept. The caller frees it.
// Returns EFI_SUCCESS; EFI_INVALID_PARAMETER (null argument, bad escape);
// EFI_NOT_FOUND (no host); EFI_OUT_OF_RESOURCES.
EFI_STATUS EFIAPI GetUrlHostName(IN const CHAR8 *Url, IN const UrlParseResult *Result, OUT CHAR8 **HostName);

// *Address receives the address of a host written as "[" IPv6-text "]"
// (escapes decoded first; a prefix length is accepted and ignored).
// Returns EFI_SUCCESS; EFI_NOT_FOUND (no host); EFI_OUT_OF_RESOURCES;
// EFI_INVALID_PARAMETER (null argument, host not in brackets, bad escape,
// or not exactly an IPv6 address between the brackets).
EFI_STATUS EFIAPI GetUrlIpv6Address(IN const CHAR8 *Url, IN const UrlParseResult *Result,
                                    OUT EFI_IPv6_ADDRESS *Address);

// *Port is set to 0, then to the decoded decimal port ("0080" is 80).
// Returns EFI_SUCCESS; EFI_NOT_FOUND (no port, also for a ":" with nothing
// after it); EFI_OUT_OF_RESOURCES; EFI_INVALID_PARAMETER (null argument,
// bad escape, a decoded byte other than a digit, a value above 65535).
EFI_STATUS EFIAPI GetUrlPort(IN const CHAR8 *Url, IN const UrlParseResult *Result, OUT UINT16 *Port);
