// Cipher suites named by their IANA numbers (EFI_TLS_CIPHER) turned into the
// two OpenSSL cipher strings that configure a session: one for TLS 1.2 suites,
// one for TLS 1.3 suites, each in the caller's order of preference.
#pragma once

#include <openssl/ssl.h>

#include "efi/efi_tls.h"

#include <span>
#include <string>

namespace tessaro::host::tls {

struct CipherSelection {
  std::string tls12;  // colon-separated OpenSSL names, for SSL_set_cipher_list
  std::string tls13;  // colon-separated RFC 8446 names, for SSL_set_ciphersuites
  bool empty() const { return tls12.empty() && tls13.empty(); }
};

// Looks every code up in OpenSSL's own catalogue of suites, so the mapping
// cannot drift from the library in use. Codes OpenSSL does not know are
// skipped, and so are suites that would not protect the connection at all:
// those without encryption (NULL) or without server authentication
// (anonymous), and signalling values such as TLS_FALLBACK_SCSV. Duplicates
// keep their first position.
CipherSelection SelectCipherSuites(std::span<const EFI_TLS_CIPHER> ciphers);

// The IANA number of an OpenSSL suite as EFI_TLS_CIPHER (first byte high).
EFI_TLS_CIPHER CipherCode(const SSL_CIPHER *cipher);

}  // namespace tessaro::host::tls
