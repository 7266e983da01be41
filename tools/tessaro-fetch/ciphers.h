// TLS cipher suites by IANA name (TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256,
// TLS_AES_256_GCM_SHA384) and number, for "HttpTlsCipherList" and reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "efi/efi_tls.h"

namespace tessaro::fetch {

// The suite of an IANA name (any letter case) or of a number written
// "0xC02F"; names come from OpenSSL's catalogue, so only suites it knows.
std::optional<EFI_TLS_CIPHER> CipherByName(std::string_view name);

// The IANA name of a suite, or "0xC02F" when OpenSSL does not know it.
std::string CipherName(EFI_TLS_CIPHER cipher);

// "HttpTlsCipherList": the suites' two-byte numbers in order. False, with the
// first unknown name in `unknown`, when a name is not a suite.
bool BuildCipherList(const std::vector<std::string> &names, std::vector<std::uint8_t> &variable, std::string &unknown);

// "TLSv1.2" for 3.3, "TLSv1.3" for 3.4, else "TLS major.minor".
std::string TlsVersionName(EFI_TLS_VERSION version);

}  // namespace tessaro::fetch
