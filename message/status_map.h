#pragma once
// The status number of a response line as an EFI_HTTP_STATUS_CODE.

#include "efi/efi_http.h"

// Exact lookup of the status numbers EFI_HTTP_STATUS_CODE names. Every
// other number, other codes of a known class (102, 418, 429, ...) and
// values of 2^32 and above included, maps to HTTP_STATUS_UNSUPPORTED_STATUS.
// Cannot fail.
EFI_HTTP_STATUS_CODE EFIAPI MapStatusCode(IN UINT64 Code);
