/*
 * Builds X.509 certificates with OpenSSL and turns them into PEM or DER text and bytes. A profile
 * goes through MakeCertificate, which makes a key, fills in the names, dates and extensions, and
 * signs last; the result holds certificate and key together, so it can sign further certificates.
 * MakePki chains two such calls, authority first and server second, and WritePki puts the outcome
 * on disk. OpenSSL results mostly pass through Check, which turns a failure into an exception,
 * while smart pointers release what was already made.
 */
#include "host/testing/cert_maker.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace tessaro::origin {
namespace {

// Reports the oldest entry of OpenSSL's error queue, which is usually the root cause, and adds
// nothing when the queue is empty.
[[noreturn]] void Fail(const std::string &what) {
  std::string detail;
  if (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    detail = std::string(": ") + buf;
  }
  // The queue belongs to the thread and outlives this exception; entries left in it would show up
  // in the message of a later, unrelated failure.
  ERR_clear_error();
  throw std::runtime_error("certificate maker: " + what + detail);
}

// Hands the pointer back, so that an allocation can be checked in the same expression that gives
// it to its smart pointer.
template <typename T>
T *Check(T *value, const char *what) {
  if (value == nullptr) Fail(what);
  return value;
}

// For OpenSSL calls that return a status: both 0 and negative values count as failure. A pointer
// comparison also lands here, as 0 or 1.
void Check(int result, const char *what) {
  if (result <= 0) Fail(what);
}

std::shared_ptr<EVP_PKEY> MakeKey(KeyType type) {
  // Stays null when no case matches, so an out-of-range type ends in the check below like a failed
  // generation.
  EVP_PKEY *key = nullptr;
  switch (type) {
    case KeyType::kRsa2048:
      // The bit count travels through a variadic argument that OpenSSL reads as size_t; without
      // the cast an int would be passed.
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
  // Converts into the serial number object the certificate already owns, so there is nothing to
  // attach or free afterwards.
  Check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)), "serial number");
}

void AddNameEntry(X509_NAME *name, const char *field, const std::string &value) {
  // Length -1 lets OpenSSL measure the string up to its terminating zero; position -1 with set 0
  // appends the entry as a new name component, so the order of calls is the order in the name.
  Check(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(value.c_str()),
                                   -1, -1, 0),
        "subject name");
}

void SetName(X509 *certificate, const CertificateProfile &profile) {
  // This is the certificate's own name object, edited in place.
  X509_NAME *name = X509_get_subject_name(certificate);
  if (!profile.organization.empty()) AddNameEntry(name, "O", profile.organization);
  AddNameEntry(name, "CN", profile.common_name);
}

// The value uses the syntax of OpenSSL configuration files, such as "critical,CA:TRUE", and
// OpenSSL parses it into the encoded extension.
void AddExtension(X509 *certificate, X509V3_CTX *context, int nid, const std::string &value) {
  X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, context, nid, value.c_str());
  if (extension == nullptr) Fail("extension " + value);
  const int added = X509_add_ext(certificate, extension, -1);
  // X509_add_ext stores a copy, so this one is freed in either case, and before the check, which
  // may throw.
  X509_EXTENSION_free(extension);
  Check(added, "X509_add_ext");
}

std::string SubjectAltNames(const CertificateProfile &profile) {
  std::string names;
  for (const auto &dns : profile.dns_names) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
  for (const auto &ip : profile.ip_addresses) names += (names.empty() ? "IP:" : ",IP:") + ip;
  return names;
}

// The subject's public key must already be set, because the subject key identifier is a hash of
// it. For a self-signed certificate, issuer and certificate are the same object.
void AddExtensions(X509 *certificate, X509 *issuer, const CertificateProfile &profile) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  if (profile.certificate_authority) {
    std::string constraints = "critical,CA:TRUE";
    // An optional keeps 0 apart from "no limit": 0 writes pathlen:0, which allows no further
    // authority below this one, and an unset value writes nothing.
    if (profile.path_length) constraints += ",pathlen:" + std::to_string(*profile.path_length);
    AddExtension(certificate, &context, NID_basic_constraints, constraints);
    AddExtension(certificate, &context, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(certificate, &context, NID_basic_constraints, "critical,CA:FALSE");
    // RSA key exchange (TLS 1.2 suites without ECDHE) needs keyEncipherment.
    AddExtension(certificate, &context, NID_key_usage,
                 profile.key_type == KeyType::kRsa2048 ? "critical,digitalSignature,keyEncipherment"
                                                       : "critical,digitalSignature");
    AddExtension(certificate, &context, NID_ext_key_usage, profile.client_auth ? "serverAuth,clientAuth" : "serverAuth");
  }
  AddExtension(certificate, &context, NID_subject_key_identifier, "hash");
  // "always" makes this fail if the issuer has no subject key identifier. Issuers made here have
  // one, since the line above adds it for authorities and end entities alike.
  if (issuer != certificate) AddExtension(certificate, &context, NID_authority_key_identifier, "keyid:always");
  const std::string names = SubjectAltNames(profile);
  if (!names.empty()) AddExtension(certificate, &context, NID_subject_alt_name, names);
}

template <typename Write>
std::string ToPem(Write write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(Check(BIO_new(BIO_s_mem()), "BIO_new"), BIO_free);
  Check(write(bio.get()), "PEM output");
  char *data = nullptr;
  // The pointer refers to memory inside the BIO, so the text has to be copied out before the BIO
  // is freed on return.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

template <typename T, typename Encode>
std::vector<uint8_t> ToDer(const T *object, Encode encode) {
  unsigned char *data = nullptr;
  // A null output pointer makes the encoder allocate a buffer of the right size, which is then
  // ours to free with OPENSSL_free.
  const int size = encode(object, &data);
  if (size <= 0) Fail("DER output");
  std::vector<uint8_t> der(data, data + size);
  OPENSSL_free(data);
  return der;
}

// Tries both address families; the 16 bytes are enough for an IPv6 address. "::1" is a literal,
// "localhost" is not.
bool IsIpLiteral(const std::string &name) {
  unsigned char buf[16];
  return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

void WriteFile(const std::filesystem::path &path, const std::string &content, bool secret) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The mode is narrowed while the file is still empty, so the key is not written under the wider
  // default permissions.
  if (secret) ::chmod(path.c_str(), 0600);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("certificate maker: cannot write " + path.string());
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
  // Copied here and moved on the next line; the other order would leave the common name with a
  // moved-from string.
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
    // The null cipher and passphrase arguments write the key unencrypted, so it loads without a
    // password.
    return PEM_write_bio_PKCS8PrivateKey(bio, key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
}

// The subject's new key goes into the certificate, while the signature is made with the issuer's
// key, or with the new key itself when there is no issuer.
TestCertificate MakeCertificate(const CertificateProfile &profile, const TestCertificate *issuer) {
  std::shared_ptr<EVP_PKEY> key = MakeKey(profile.key_type);
  std::shared_ptr<X509> certificate(Check(X509_new(), "X509_new"), X509_free);
  X509 *x = certificate.get();
  X509 *signer = issuer != nullptr ? issuer->x509() : x;
  EVP_PKEY *signing_key = issuer != nullptr ? issuer->key() : key.get();

  Check(X509_set_version(x, X509_VERSION_3), "X509_set_version");
  SetRandomSerial(x);
  SetName(x, profile);
  // The subject must be set by now: in the self-signed case the signer is this very certificate,
  // and its name is copied from there.
  Check(X509_set_issuer_name(x, X509_get_subject_name(signer)), "issuer name");
  // The offset counts in seconds from now and may be negative; the default of minus one hour
  // tolerates a client whose clock runs a little behind.
  Check(X509_gmtime_adj(X509_getm_notBefore(x), static_cast<long>(profile.valid_from.count())) != nullptr,
        "notBefore");
  Check(X509_gmtime_adj(X509_getm_notAfter(x), static_cast<long>(profile.valid_until.count())) != nullptr,
        "notAfter");
  Check(X509_set_pubkey(x, key.get()), "X509_set_pubkey");
  AddExtensions(x, signer, profile);
  // Ed25519 signs the message itself and takes no separate digest.
  const EVP_MD *digest = EVP_PKEY_get_id(signing_key) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
  // Signing comes last because the signature covers all the fields set above; a later change would
  // invalidate it.
  Check(X509_sign(x, signing_key, digest), "X509_sign");
  return TestCertificate(std::move(certificate), std::move(key));
}

Pki MakePki(const std::vector<std::string> &server_names, KeyKind key_kind, std::chrono::seconds lifetime) {
  if (server_names.empty()) throw std::invalid_argument("certificate maker: no server name");

  // A random tag in the CA's name tells the CAs of different runs apart.
  unsigned char tag[4];
  std::unique_ptr<BIGNUM, decltype(&BN_free)> random(Check(BN_new(), "BN_new"), BN_free);
  BN_rand(random.get(), 32, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  // Pads to exactly four bytes, so small numbers keep their leading zeros: 0x1234 becomes 00 00 12
  // 34 and prints as "00001234".
  BN_bn2binpad(random.get(), tag, sizeof tag);
  // Eight hex digits and the terminating zero.
  char hex[9];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", tag[0], tag[1], tag[2], tag[3]);

  const KeyType key_type = key_kind == KeyKind::kRsa2048 ? KeyType::kRsa2048 : KeyType::kEcdsaP256;
  CertificateProfile authority = AuthorityProfile(std::string("Tessaro Test CA ") + hex, key_type);
  authority.organization = "Tessaro test origin";
  authority.valid_until = lifetime;
  CertificateProfile server;
  server.common_name = server_names.front();
  server.organization = authority.organization;
  server.key_type = key_type;
  server.valid_until = lifetime;
  // The origin's certificate is for serving TLS only.
  server.client_auth = false;
  // The kind of each name decides its list, since clients match an address against iPAddress
  // entries and not against dNSName ones.
  for (const auto &name : server_names) (IsIpLiteral(name) ? server.ip_addresses : server.dns_names).push_back(name);

  const TestCertificate ca = MakeCertificate(authority);
  const TestCertificate leaf = MakeCertificate(server, &ca);
  return Pki{ca.Pem(), ca.KeyPem(), leaf.Pem(), leaf.KeyPem()};
}

void WritePki(const Pki &pki, const std::filesystem::path &directory) {
  // With an error code instead of an exception, failure is reported in this module's own wording;
  // a directory that already exists is no error.
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) throw std::runtime_error("certificate maker: cannot create " + directory.string());
  // The files are written one after the other, so a failure leaves the earlier ones in place.
  WriteFile(directory / "ca.pem", pki.ca_certificate_pem, false);
  WriteFile(directory / "ca.key", pki.ca_private_key_pem, true);
  WriteFile(directory / "server.pem", pki.server_certificate_pem, false);
  WriteFile(directory / "server.key", pki.server_private_key_pem, true);
}

}  // namespace tessaro::origin
