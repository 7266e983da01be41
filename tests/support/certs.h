// Certificates made at test time: roots, intermediates and leaves with chosen
// names, validity windows and key types, in PEM and DER. The maker is the
// test origin's (host/testing/cert_maker.h); here a failure ends the test
// program instead of throwing.
//
//   auto root = tessaro::test::IssueCertificate(tessaro::test::AuthorityProfile("Test Root"));
//   auto ca = tessaro::test::IssueCertificate(tessaro::test::AuthorityProfile("Test Issuing CA"), &root);
//   auto leaf = tessaro::test::IssueCertificate(tessaro::test::ServerProfile("www.example.test"), &ca);
//   std::vector<uint8_t> trust = root.Der();
//
// Every certificate carries its own fresh key and a random serial number, so
// two certificates made from the same profile are different certificates.
#pragma once

#include <string>
#include <vector>

#include "host/testing/cert_maker.h"

namespace tessaro::test {

using origin::AuthorityProfile;
using origin::CertificateProfile;
using origin::KeyType;
using origin::ServerProfile;
using origin::TestCertificate;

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
