// Throw-away certificates: roots, intermediates and leaves with chosen names,
// validity windows and key types, and the ready-made PKI of the test origin
// (one certificate authority and one server certificate signed by it).
//
//   auto pki = tessaro::origin::MakePki({"localhost", "127.0.0.1", "::1"});
//   tessaro::origin::WritePki(pki, dir);   // dir/ca.pem, dir/server.pem, dir/server.key
//
//   auto root = tessaro::origin::MakeCertificate(tessaro::origin::AuthorityProfile("Test Root"));
//   auto leaf = tessaro::origin::MakeCertificate(tessaro::origin::ServerProfile("www.example.test"), &root);
//
// Every certificate carries its own fresh key and a random serial number, so
// a CA from one run never vouches for the server of another, and two
// certificates made from the same profile are different certificates.
// Tests reach the profile form through tests/support/certs.h.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaro::origin {

enum class KeyType {
  kRsa2048,
  kEcdsaP256,
  kEcdsaP384,
  kEd25519,
};

struct CertificateProfile {
  // Subject common name; also the issuer name of what this certificate signs.
  std::string common_name;
  // Subject organization, written before the common name when not empty.
  std::string organization;
  // Subject alternative names. Wildcards ("*.example.test") are written as given.
  std::vector<std::string> dns_names;
  // Textual IPv4 or IPv6 addresses for iPAddress entries.
  std::vector<std::string> ip_addresses;
  KeyType key_type = KeyType::kEcdsaP256;
  // Validity window, relative to the moment the certificate is made. A window
  // entirely in the past makes an expired certificate, one in the future a
  // certificate that is not yet valid.
  std::chrono::seconds valid_from = -std::chrono::hours(1);
  std::chrono::seconds valid_until = std::chrono::hours(24 * 30);
  // A certificate authority gets basicConstraints CA:TRUE and keyCertSign; an
  // end entity gets CA:FALSE, digitalSignature and the serverAuth usage.
  bool certificate_authority = false;
  std::optional<int> path_length;
  // An end entity's extended key usage names clientAuth next to serverAuth.
  bool client_auth = true;
};

// Profile of a certificate authority named `common_name`.
CertificateProfile AuthorityProfile(std::string common_name, KeyType key_type = KeyType::kEcdsaP256);

// Profile of a TLS server certificate whose common name and only DNS name are `host_name`.
CertificateProfile ServerProfile(std::string host_name, KeyType key_type = KeyType::kEcdsaP256);

// A certificate and its private key. Copies share the same OpenSSL objects.
class TestCertificate {
 public:
  TestCertificate(std::shared_ptr<X509> certificate, std::shared_ptr<EVP_PKEY> key);

  X509 *x509() const { return certificate_.get(); }
  EVP_PKEY *key() const { return key_.get(); }

  std::vector<uint8_t> Der() const;
  std::string Pem() const;
  std::vector<uint8_t> KeyDer() const;  // PKCS#8
  std::string KeyPem() const;           // PKCS#8

 private:
  std::shared_ptr<X509> certificate_;
  std::shared_ptr<EVP_PKEY> key_;
};

// Makes a certificate from `profile`, signed by `issuer`, or self-signed when
// `issuer` is null. Throws std::runtime_error when OpenSSL refuses.
TestCertificate MakeCertificate(const CertificateProfile &profile, const TestCertificate *issuer = nullptr);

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
