// Names for the numbers tessaro-fetch reports: EFI statuses as UEFI spells
// them, and HTTP status numbers with their reason phrases.
#pragma once

#include <string>

#include "efi/efi_http.h"

namespace tessaro::fetch {

// "EFI_TIMEOUT"; an unnamed value as "EFI status 0x...".
std::string EfiStatusName(EFI_STATUS status);

// 200 for HTTP_STATUS_200_OK; 0 for HTTP_STATUS_UNSUPPORTED_STATUS.
unsigned HttpStatusNumber(EFI_HTTP_STATUS_CODE code);

// "Not Found" for 404; "" for a number without a registered phrase.
const char *ReasonPhrase(unsigned status_number);

}  // namespace tessaro::fetch
