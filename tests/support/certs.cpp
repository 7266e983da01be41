/*
 * Issues test certificates and turns a std::exception from the maker into a message on stderr and
 * an abort, so callers have no error to handle. Chains are built from the root down, because each
 * signing needs its finished issuer.
 */
#include "support/certs.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

namespace tessaro::test {

TestCertificate IssueCertificate(const CertificateProfile &profile, const TestCertificate *issuer) {
  try {
    return origin::MakeCertificate(profile, issuer);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "test certificate maker: %s\n", error.what());
    std::abort();
  }
}

TestChain MakeServerChain(const std::string &host_name, KeyType key_type) {
  TestCertificate root = IssueCertificate(AuthorityProfile("Tessaro Test Root " + host_name, key_type));
  TestCertificate intermediate =
      IssueCertificate(AuthorityProfile("Tessaro Test Issuing CA " + host_name, key_type), &root);
  TestCertificate leaf = IssueCertificate(ServerProfile(host_name, key_type), &intermediate);
  // Moved only now, at the end: the signing calls above took pointers to root and intermediate.
  return TestChain{std::move(root), std::move(intermediate), std::move(leaf)};
}

std::string PemBundle(const std::vector<const TestCertificate *> &certificates) {
  std::string bundle;
  for (const TestCertificate *certificate : certificates) bundle += certificate->Pem();
  return bundle;
}

}  // namespace tessaro::test
