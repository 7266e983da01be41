// Records of any content type sealed under the server's write keys of an
// OpenSSL TLS 1.2 session, for test peers that must send what OpenSSL never
// sends on its own: a warning alert in the middle of application data.
//
//   test::TlsTestServer server({.certificate = &leaf, .version = TLS1_2_VERSION,
//                               .tls12_ciphers = "ECDHE-ECDSA-AES128-GCM-SHA256"});
//   ... handshake ...
//   Tls12RecordWriter writer(server.ssl());
//   std::string alert = writer.Seal(21, std::string("\x01\x5a", 2));  // warning, user_canceled
//
// From its construction on the writer owns the server's write direction:
// OpenSSL must write no further record, or the sequence numbers part.
// AES-128-GCM suites only (RFC 5288); keys from the master secret and the
// randoms with the TLS 1.2 PRF (RFC 5246, section 6.3).
#pragma once

#include <openssl/ssl.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaro::test {

class Tls12RecordWriter {
 public:
  // `ssl` has finished a TLS 1.2 handshake as the server and has written
  // nothing since its Finished message.
  explicit Tls12RecordWriter(SSL *ssl);

  // Empty when the keys could not be had (another version or suite).
  const std::string &failure() const { return failure_; }

  // One whole record of `type` carrying `plaintext` (at most 16384 bytes).
  std::string Seal(uint8_t type, std::string_view plaintext);

 private:
  std::array<uint8_t, 16> key_{};
  std::array<uint8_t, 4> salt_{};
  // The server's Finished went out under sequence number 0.
  uint64_t sequence_ = 1;
  std::string failure_;
};

}  // namespace tessaro::test
