// Certificates made at test time: roots, intermediates and leaves with chosen
// names, validity windows and key types, in PEM and DER.
//
//   auto root = tessaro::test::IssueCertificate(tessaro::test::AuthorityProfile("Test Root"));
//   auto ca = tessaro::test::IssueCertificate(tessaro::test::AuthorityProfile("Test Issuing CA"), &root);
//   auto leaf = tessaro::test::IssueCertificate(tessaro::test::ServerProfile("www.example.test"), &ca);
//   std::vector<uint8_t> trust = root.Der();
//
// Every certificate carries its own fresh key and a random serial number, so
// two certificates made from the same profile are different certificates.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaro::test {

enum class KeyType {
  kRsa2048,
  kEcdsaP256,
  kEcdsaP384,
  kEd25519,
};

struct CertificateProfile {
  // Subject common name; also the issuer name of what this certificate signs.
  std::string common_name;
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
// `issuer` is null. Aborts the test program when OpenSSL refuses: a broken
// fixture must not pass for a test result.
TestCertificate IssueCertificate(const CertificateProfile &profile, const TestCertificate *issuer = nullptr);

// A ready three-level chain: root, intermediate, and a server leaf for `host_name`.
struct TestChain {
  TestCertificate root;
  TestCertificate intermediate;
  TestCertificate leaf;
};
TestChain MakeServerChain(const std::string &host_name, KeyType key_type = KeyType::kEcdsaP256);

// PEM of several certificates one after the other, as a chain file holds them.
std::string PemBundle(const std::vector<const TestCertificate *> &certificates);

}  // namespace tessaro::test
