// The host names DNS children accept: printable ASCII, at most 253
// characters (a trailing dot aside), labels of 1 to 63 characters.
#pragma once

#include <string>
#include <string_view>

#include "efi/efi_types.h"

namespace tessaro::host::net {

inline constexpr size_t kMaxDnsName = 253;
inline constexpr size_t kMaxDnsLabel = 63;

// The name as lower-case ASCII without a trailing dot, or
// EFI_INVALID_PARAMETER (empty, too long, a bad label, a NUL or a character
// outside printable ASCII).
EFI_STATUS CheckDnsName(std::u16string_view name, std::string* ascii);
EFI_STATUS CheckDnsName(std::string_view name, std::string* ascii);

}  // namespace tessaro::host::net
