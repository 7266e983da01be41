#include "host/tls/cipher_suites.h"

#include <openssl/ssl.h>

#include "host/tls/openssl_ptr.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tessaro::host::tls {
namespace {

bool Protects(const SSL_CIPHER *cipher) {
  return SSL_CIPHER_get_cipher_nid(cipher) != NID_undef && SSL_CIPHER_get_auth_nid(cipher) != NID_auth_null;
}

void Append(std::string &list, const char *name) {
  if (!list.empty()) list += ':';
  list += name;
}

}  // namespace

CipherSelection SelectCipherSuites(std::span<const EFI_TLS_CIPHER> ciphers) {
  CipherSelection selection;
  // SSL_CIPHER_find needs a session to ask; a throw-away one of the generic
  // method knows every suite of every version.
  SslCtxPtr context(SSL_CTX_new(TLS_method()));
  SslPtr probe(context ? SSL_new(context.get()) : nullptr);
  if (!probe) return selection;

  std::vector<const SSL_CIPHER *> seen;
  for (const EFI_TLS_CIPHER &code : ciphers) {
    const unsigned char bytes[2] = {code.Data1, code.Data2};
    const SSL_CIPHER *cipher = SSL_CIPHER_find(probe.get(), bytes);
    if (cipher == nullptr || !Protects(cipher)) continue;
    if (std::find(seen.begin(), seen.end(), cipher) != seen.end()) continue;
    seen.push_back(cipher);
    // The version text names the first protocol version of the suite; every
    // suite older than TLS 1.3 also runs over TLS 1.2.
    if (std::strcmp(SSL_CIPHER_get_version(cipher), "TLSv1.3") == 0) {
      Append(selection.tls13, SSL_CIPHER_standard_name(cipher));
    } else {
      Append(selection.tls12, SSL_CIPHER_get_name(cipher));
    }
  }
  return selection;
}

EFI_TLS_CIPHER CipherCode(const SSL_CIPHER *cipher) {
  const uint16_t id = SSL_CIPHER_get_protocol_id(cipher);
  return EFI_TLS_CIPHER{static_cast<UINT8>(id >> 8), static_cast<UINT8>(id & 0xFF)};
}

}  // namespace tessaro::host::tls
