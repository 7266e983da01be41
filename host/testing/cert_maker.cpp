#include "host/testing/cert_maker.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace tessaro::origin {
namespace {

struct Deleter {
  void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
  void operator()(X509 *p) const { X509_free(p); }
  void operator()(BIO *p) const { BIO_free(p); }
  void operator()(BIGNUM *p) const { BN_free(p); }
  void operator()(X509_EXTENSION *p) const { X509_EXTENSION_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Deleter>;

[[noreturn]] void Fail(const std::string &what) {
  std::string detail;
  if (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    detail = std::string(": ") + buf;
  }
  ERR_clear_error();
  throw std::runtime_error("certificate maker: " + what + detail);
}

Owned<EVP_PKEY> MakeKey(KeyKind kind) {
  EVP_PKEY *key = kind == KeyKind::kRsa2048 ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
  if (key == nullptr) Fail("key generation");
  return Owned<EVP_PKEY>(key);
}

bool IsIpLiteral(const std::string &name) {
  unsigned char buf[16];
  return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

void AddExtension(X509 *cert, X509 *issuer, int nid, const std::string &value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) Fail("extension " + value);
}

// Signs `key`'s certificate with `issuer_key`; `issuer` null means self-signed.
Owned<X509> MakeCertificate(EVP_PKEY *key, const std::string &common_name, X509 *issuer,
                            EVP_PKEY *issuer_key, bool authority,
                            const std::vector<std::string> &names, std::chrono::seconds lifetime) {
  Owned<X509> cert(X509_new());
  if (!cert || X509_set_version(cert.get(), 2) != 1) Fail("X509_new");

  // 127 random bits: positive, unique enough that no two runs collide.
  Owned<BIGNUM> serial(BN_new());
  if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr)
    Fail("serial number");

  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_time_adj_ex(X509_getm_notAfter(cert.get()), 0, static_cast<long>(lifetime.count()), nullptr);

  X509_NAME *subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char *>("Tessaro test origin"), -1, -1, 0);
  if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char *>(common_name.c_str()), -1, -1,
                                 0) != 1)
    Fail("subject name");
  X509 *signer = issuer != nullptr ? issuer : cert.get();
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) != 1) Fail("issuer name");
  if (X509_set_pubkey(cert.get(), key) != 1) Fail("public key");

  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (authority) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    const bool rsa = EVP_PKEY_is_a(key, "RSA");
    AddExtension(cert.get(), signer, NID_key_usage,
                 rsa ? "critical,digitalSignature,keyEncipherment" : "critical,digitalSignature");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    std::string san;
    for (const auto &name : names) {
      if (!san.empty()) san += ",";
      san += (IsIpLiteral(name) ? "IP:" : "DNS:") + name;
    }
    AddExtension(cert.get(), signer, NID_subject_alt_name, san);
  }

  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) Fail("signature");
  return cert;
}

std::string ToPem(X509 *cert) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) Fail("PEM of certificate");
  char *data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

std::string ToPem(EVP_PKEY *key) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    Fail("PEM of key");
  char *data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

void WriteFile(const std::filesystem::path &path, const std::string &content, bool secret) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (secret) ::chmod(path.c_str(), 0600);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("certificate maker: cannot write " + path.string());
}

}  // namespace

Pki MakePki(const std::vector<std::string> &server_names, KeyKind key_kind, std::chrono::seconds lifetime) {
  if (server_names.empty()) throw std::invalid_argument("certificate maker: no server name");

  unsigned char tag[4];
  Owned<BIGNUM> random(BN_new());
  BN_rand(random.get(), 32, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  BN_bn2binpad(random.get(), tag, sizeof tag);
  char hex[9];
  snprintf(hex, sizeof hex, "%02x%02x%02x%02x", tag[0], tag[1], tag[2], tag[3]);

  auto ca_key = MakeKey(key_kind);
  auto ca = MakeCertificate(ca_key.get(), std::string("Tessaro Test CA ") + hex, nullptr, ca_key.get(),
                            true, {}, lifetime);
  auto server_key = MakeKey(key_kind);
  auto server = MakeCertificate(server_key.get(), server_names.front(), ca.get(), ca_key.get(), false,
                                server_names, lifetime);
  return Pki{ToPem(ca.get()), ToPem(ca_key.get()), ToPem(server.get()), ToPem(server_key.get())};
}

void WritePki(const Pki &pki, const std::filesystem::path &directory) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) throw std::runtime_error("certificate maker: cannot create " + directory.string());
  WriteFile(directory / "ca.pem", pki.ca_certificate_pem, false);
  WriteFile(directory / "ca.key", pki.ca_private_key_pem, true);
  WriteFile(directory / "server.pem", pki.server_certificate_pem, false);
  WriteFile(directory / "server.key", pki.server_private_key_pem, true);
}

}  // namespace tessaro::origin
