#pragma once
// Address literals: dotted-decimal IPv4 and colon-hexadecimal IPv6 text.

#include "efi/efi_types.h"

// Converts a NUL-terminated dotted-decimal text ("192.0.2.1") into Address.
// Each of the four octets starts with a digit, is read as decimal (leading
// zeros included: "010" is 10) and is at most 255. A "/" prefix length of at
// most 32 may follow, possibly empty, and is discarded. Nothing else may
// follow. Returns EFI_SUCCESS or EFI_INVALID_PARAMETER.
EFI_STATUS EFIAPI Ipv4TextToAddress(IN const CHAR8 *Text, OUT EFI_IPv4_ADDRESS *Address);

// Converts NUL-terminated IPv6 text: groups of at most four hexadecimal
// digits separated by ":", at most one "::", an optional "/" prefix length
// of at most 128 that is discarded. An embedded dotted IPv4 tail is not
// supported. The scan stops at the first character that cannot continue
// the address; End (optional) receives that position, so a caller that
// wants the whole text to be an address checks that *End is the NUL. End
// is written on success only.
// Returns EFI_SUCCESS, or EFI_UNSUPPORTED for every failure, a null Text
// or Address included.
EFI_STATUS EFIAPI Ipv6TextToAddress(IN const CHAR8 *Text, OUT const CHAR8 **End OPTIONAL,
                                    OUT EFI_IPv6_ADDRESS *Address);
