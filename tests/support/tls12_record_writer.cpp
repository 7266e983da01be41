/*
 * Builds TLS 1.2 AES-128-GCM records by hand from the secrets of a finished OpenSSL session. The
 * constructor checks the suite, recomputes the key block and keeps only the server's key and salt.
 * Seal then combines these with its own sequence counter, which feeds both the nonce and the
 * authenticated data and must keep step with the receiver's count. The first error is stored in
 * failure_, and Seal returns an empty string from then on.
 */
#include "support/tls12_record_writer.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace tessaro::test {
namespace {

constexpr size_t kRandomSize = 32;
constexpr size_t kExplicitNonceSize = 8;
constexpr size_t kTagSize = 16;

// Writes the low `width` bytes, highest first: 300 with width 2 becomes 0x01 0x2C.
void PutBigEndian(uint8_t *out, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) out[i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
}

// key_block = PRF(master_secret, "key expansion", server_random + client_random):
// client key, server key, client IV, server IV.
bool DeriveKeyBlock(SSL *ssl, uint8_t *block, size_t size) {
  SSL_SESSION *session = SSL_get_session(ssl);
  if (session == nullptr) return false;
  uint8_t master[SSL_MAX_MASTER_KEY_LENGTH];
  size_t master_size = SSL_SESSION_get_master_key(session, master, sizeof master);
  // The label is a character list so that no terminating zero enters the seed: 13 label bytes and
  // two 32-byte randoms make 77.
  std::vector<uint8_t> seed = {'k', 'e', 'y', ' ', 'e', 'x', 'p', 'a', 'n', 's', 'i', 'o', 'n'};
  size_t label_size = seed.size();
  seed.resize(label_size + 2 * kRandomSize);
  if (master_size == 0 || SSL_get_server_random(ssl, seed.data() + label_size, kRandomSize) != kRandomSize ||
      SSL_get_client_random(ssl, seed.data() + label_size + kRandomSize, kRandomSize) != kRandomSize) {
    return false;
  }
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr), EVP_KDF_free);
  if (!kdf) return false;
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(EVP_KDF_CTX_new(kdf.get()), EVP_KDF_CTX_free);
  // The parameter constructor wants a mutable char pointer, hence the array; the size 0 passed
  // with it means that the string's length is measured.
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, master, master_size),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, seed.data(), seed.size()),
      OSSL_PARAM_construct_end(),
  };
  return context && EVP_KDF_derive(context.get(), block, size, params) == 1;
}

}  // namespace

Tls12RecordWriter::Tls12RecordWriter(SSL *ssl) {
  const SSL_CIPHER *cipher = SSL_get_current_cipher(ssl);
  if (SSL_version(ssl) != TLS1_2_VERSION || cipher == nullptr ||
      SSL_CIPHER_get_cipher_nid(cipher) != NID_aes_128_gcm ||
      SSL_CIPHER_get_handshake_digest(cipher) != EVP_sha256()) {
    failure_ = "not a TLS 1.2 AES-128-GCM-SHA256 session";
    return;
  }
  // GCM suites have no MAC keys, so 40 bytes suffice: client key at 0, server key at 16, client
  // salt at 32, server salt at 36.
  uint8_t block[2 * 16 + 2 * 4];
  if (!DeriveKeyBlock(ssl, block, sizeof block)) {
    failure_ = "key derivation";
    return;
  }
  std::copy(block + 16, block + 32, key_.begin());
  std::copy(block + 36, block + 40, salt_.begin());
}

std::string Tls12RecordWriter::Seal(uint8_t type, std::string_view plaintext) {
  if (!failure_.empty()) return {};
  // The 12-byte nonce is the 4-byte salt followed by the sequence number; only those last 8 bytes
  // travel in the record.
  uint8_t nonce[12];
  std::copy(salt_.begin(), salt_.end(), nonce);
  PutBigEndian(nonce + 4, sequence_, kExplicitNonceSize);
  uint8_t aad[13];
  PutBigEndian(aad, sequence_, 8);
  aad[8] = type;
  aad[9] = 3;
  aad[10] = 3;
  // The authenticated length is that of the plaintext, while the record header below carries the
  // larger body size.
  PutBigEndian(aad + 11, plaintext.size(), 2);

  // A 2-byte alert gives a body of 8 + 2 + 16 = 26 bytes and a record of 31.
  const size_t body_size = kExplicitNonceSize + plaintext.size() + kTagSize;
  std::string record(5 + body_size, '\0');
  auto *out = reinterpret_cast<uint8_t *>(record.data());
  out[0] = type;
  out[1] = 3;
  out[2] = 3;
  PutBigEndian(out + 3, body_size, 2);
  std::copy(nonce + 4, nonce + 12, out + 5);

  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int written = 0;
  uint8_t *sealed = out + 5 + kExplicitNonceSize;
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_128_gcm(), nullptr, key_.data(), nonce) != 1 ||
      EVP_EncryptUpdate(context.get(), nullptr, &written, aad, sizeof aad) != 1 ||
      EVP_EncryptUpdate(context.get(), sealed, &written, reinterpret_cast<const uint8_t *>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), sealed + written, &written) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, sealed + plaintext.size()) != 1) {
    failure_ = "encryption";
    return {};
  }
  // Counted only on success, because a record that was never returned must not use up a number the
  // receiver expects.
  ++sequence_;
  return record;
}

}  // namespace tessaro::test
