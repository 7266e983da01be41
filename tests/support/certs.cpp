#include "support/certs.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace tessaro::test {
namespace {

[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "test certificate maker: %s failed\n", what);
  ERR_print_errors_fp(stderr);
  std::abort();
}

template <typename T>
T *Check(T *value, const char *what) {
  if (value == nullptr) Fail(what);
  return value;
}

void Check(int result, const char *what) {
  if (result <= 0) Fail(what);
}

std::shared_ptr<EVP_PKEY> MakeKey(KeyType type) {
  EVP_PKEY *key = nullptr;
  switch (type) {
    case KeyType::kRsa2048:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
      break;
    case KeyType::kEcdsaP256:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
      break;
    case KeyType::kEcdsaP384:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384");
      break;
    case KeyType::kEd25519:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
      break;
  }
  return std::shared_ptr<EVP_PKEY>(Check(key, "key generation"), EVP_PKEY_free);
}

void SetRandomSerial(X509 *certificate) {
  std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(Check(BN_new(), "BN_new"), BN_free);
  // 127 bits with the top bit clear: positive and at most 16 bytes, as RFC 5280 asks.
  Check(BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY), "BN_rand");
  Check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)), "serial number");
}

void SetName(X509 *certificate, const std::string &common_name) {
  X509_NAME *name = X509_get_subject_name(certificate);
  Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>(common_name.c_str()), -1, -1, 0),
        "subject name");
}

void AddExtension(X509 *certificate, X509V3_CTX *context, int nid, const std::string &value) {
  X509_EXTENSION *extension = Check(X509V3_EXT_conf_nid(nullptr, context, nid, value.c_str()), "extension");
  Check(X509_add_ext(certificate, extension, -1), "X509_add_ext");
  X509_EXTENSION_free(extension);
}

std::string SubjectAltNames(const CertificateProfile &profile) {
  std::string names;
  for (const auto &dns : profile.dns_names) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
  for (const auto &ip : profile.ip_addresses) names += (names.empty() ? "IP:" : ",IP:") + ip;
  return names;
}

void AddExtensions(X509 *certificate, X509 *issuer, const CertificateProfile &profile, KeyType key_type) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  if (profile.certificate_authority) {
    std::string constraints = "critical,CA:TRUE";
    if (profile.path_length) constraints += ",pathlen:" + std::to_string(*profile.path_length);
    AddExtension(certificate, &context, NID_basic_constraints, constraints);
    AddExtension(certificate, &context, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(certificate, &context, NID_basic_constraints, "critical,CA:FALSE");
    // RSA key exchange (TLS 1.2 suites without ECDHE) needs keyEncipherment.
    AddExtension(certificate, &context, NID_key_usage,
                 key_type == KeyType::kRsa2048 ? "critical,digitalSignature,keyEncipherment"
                                               : "critical,digitalSignature");
    AddExtension(certificate, &context, NID_ext_key_usage, "serverAuth,clientAuth");
  }
  AddExtension(certificate, &context, NID_subject_key_identifier, "hash");
  if (issuer != certificate) AddExtension(certificate, &context, NID_authority_key_identifier, "keyid:always");
  const std::string names = SubjectAltNames(profile);
  if (!names.empty()) AddExtension(certificate, &context, NID_subject_alt_name, names);
}

template <typename Write>
std::string ToPem(Write write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(Check(BIO_new(BIO_s_mem()), "BIO_new"), BIO_free);
  Check(write(bio.get()), "PEM output");
  char *data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

template <typename T, typename Encode>
std::vector<uint8_t> ToDer(const T *object, Encode encode) {
  unsigned char *data = nullptr;
  const int size = encode(object, &data);
  if (size <= 0) Fail("DER output");
  std::vector<uint8_t> der(data, data + size);
  OPENSSL_free(data);
  return der;
}

}  // namespace

CertificateProfile AuthorityProfile(std::string common_name, KeyType key_type) {
  CertificateProfile profile;
  profile.common_name = std::move(common_name);
  profile.key_type = key_type;
  profile.certificate_authority = true;
  profile.valid_until = std::chrono::hours(24 * 365);
  return profile;
}

CertificateProfile ServerProfile(std::string host_name, KeyType key_type) {
  CertificateProfile profile;
  profile.common_name = host_name;
  profile.dns_names = {std::move(host_name)};
  profile.key_type = key_type;
  return profile;
}

TestCertificate::TestCertificate(std::shared_ptr<X509> certificate, std::shared_ptr<EVP_PKEY> key)
    : certificate_(std::move(certificate)), key_(std::move(key)) {}

std::vector<uint8_t> TestCertificate::Der() const { return ToDer(certificate_.get(), i2d_X509); }

std::string TestCertificate::Pem() const {
  return ToPem([this](BIO *bio) { return PEM_write_bio_X509(bio, certificate_.get()); });
}

std::vector<uint8_t> TestCertificate::KeyDer() const {
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
      Check(EVP_PKEY2PKCS8(key_.get()), "EVP_PKEY2PKCS8"), PKCS8_PRIV_KEY_INFO_free);
  return ToDer(info.get(), [](const PKCS8_PRIV_KEY_INFO *object, unsigned char **out) {
    return i2d_PKCS8_PRIV_KEY_INFO(object, out);
  });
}

std::string TestCertificate::KeyPem() const {
  return ToPem([this](BIO *bio) {
    return PEM_write_bio_PKCS8PrivateKey(bio, key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
}

TestCertificate IssueCertificate(const CertificateProfile &profile, const TestCertificate *issuer) {
  std::shared_ptr<EVP_PKEY> key = MakeKey(profile.key_type);
  std::shared_ptr<X509> certificate(Check(X509_new(), "X509_new"), X509_free);
  X509 *x = certificate.get();
  X509 *signer = issuer != nullptr ? issuer->x509() : x;
  EVP_PKEY *signing_key = issuer != nullptr ? issuer->key() : key.get();

  Check(X509_set_version(x, X509_VERSION_3), "X509_set_version");
  SetRandomSerial(x);
  SetName(x, profile.common_name);
  Check(X509_set_issuer_name(x, X509_get_subject_name(signer)), "issuer name");
  Check(X509_gmtime_adj(X509_getm_notBefore(x), static_cast<long>(profile.valid_from.count())) != nullptr,
        "notBefore");
  Check(X509_gmtime_adj(X509_getm_notAfter(x), static_cast<long>(profile.valid_until.count())) != nullptr,
        "notAfter");
  Check(X509_set_pubkey(x, key.get()), "X509_set_pubkey");
  AddExtensions(x, signer, profile, profile.key_type);
  // Ed25519 signs the message itself and takes no separate digest.
  const EVP_MD *digest = EVP_PKEY_get_id(signing_key) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
  Check(X509_sign(x, signing_key, digest), "X509_sign");
  return TestCertificate(std::move(certificate), std::move(key));
}

TestChain MakeServerChain(const std::string &host_name, KeyType key_type) {
  TestCertificate root = IssueCertificate(AuthorityProfile("Tessaro Test Root " + host_name, key_type));
  TestCertificate intermediate =
      IssueCertificate(AuthorityProfile("Tessaro Test Issuing CA " + host_name, key_type), &root);
  TestCertificate leaf = IssueCertificate(ServerProfile(host_name, key_type), &intermediate);
  return TestChain{std::move(root), std::move(intermediate), std::move(leaf)};
}

std::string PemBundle(const std::vector<const TestCertificate *> &certificates) {
  std::string bundle;
  for (const TestCertificate *certificate : certificates) bundle += certificate->Pem();
  return bundle;
}

}  // namespace tessaro::test
