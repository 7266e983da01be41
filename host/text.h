#pragma once
// Conversions between the firmware's UCS-2 text and the host's UTF-8.

#include <string>
#include <string_view>

#include "efi/efi_types.h"

namespace tessaro::host {

// Stops at the terminating zero; a null pointer gives "". Unpaired
// surrogates become U+FFFD.
std::string Ucs2ToUtf8(const CHAR16 *Text);
std::string Ucs2ToUtf8(std::u16string_view Text);

// Characters outside the Basic Multilingual Plane cannot be written in UCS-2
// and become U+FFFD; malformed UTF-8 bytes do too.
std::u16string Utf8ToUcs2(std::string_view Text);

} // namespace tessaro::host
