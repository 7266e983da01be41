// A throw-away certificate authority and one server certificate signed by it,
// for the test origin and for tests that need a trusted HTTPS peer on loopback.
//
//   auto pki = tessaro::origin::MakePki({"localhost", "127.0.0.1", "::1"});
//   tessaro::origin::WritePki(pki, dir);   // dir/ca.pem, dir/server.pem, dir/server.key
//
// Every call makes new keys and random serial numbers, so a CA from one run
// never vouches for the server of another.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tessaro::origin {

enum class KeyKind {
  kRsa2048,  // works with every ECDHE-RSA suite of TLS 1.2 and with TLS 1.3
  kEcP256,   // faster to make; TLS 1.2 then needs ECDHE-ECDSA suites
};

struct Pki {
  std::string ca_certificate_pem;
  std::string ca_private_key_pem;       // PKCS#8
  std::string server_certificate_pem;   // the leaf alone, signed by the CA
  std::string server_private_key_pem;   // PKCS#8
};

// `server_names`: DNS names or textual IPv4/IPv6 addresses, each written to
// the subject alternative names as a dNSName or an iPAddress; the first is
// also the subject common name. At least one name is required.
// The certificates are valid from one hour ago for `lifetime`.
// Throws std::runtime_error when OpenSSL refuses.
Pki MakePki(const std::vector<std::string> &server_names, KeyKind key_kind = KeyKind::kRsa2048,
            std::chrono::seconds lifetime = std::chrono::hours(24 * 30));

// Writes ca.pem, ca.key, server.pem and server.key (keys mode 0600) into
// `directory`, creating it if needed. Throws std::runtime_error on failure.
void WritePki(const Pki &pki, const std::filesystem::path &directory);

}  // namespace tessaro::origin
