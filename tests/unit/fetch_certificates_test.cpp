// Certificate enrollment of tessaro-fetch: PEM and DER files to the
// EFI_SIGNATURE_LIST sequence of "TlsCaCertificate", and the check of
// ready-made lists.
#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>
#include <vector>

#include "certificates.h"
#include "efi/efi_signature_list.h"
#include "host/testing/cert_maker.h"

namespace {

using tessaro::fetch::BuildSignatureLists;
using tessaro::fetch::CheckSignatureLists;
using tessaro::fetch::Der;
using tessaro::fetch::ParseCertificates;
using tessaro::fetch::SignatureListSummary;

// The span only points into the string, so the string must outlive it. Both callers pass strings
// held in a table for the whole test.
std::span<const std::uint8_t> Bytes(const std::string &text) {
  return {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
}

// Converts the first certificate of the PEM text to DER, through OpenSSL rather than
// ParseCertificates, so that the expected values do not come from the code under test.
Der PemToDer(const std::string &pem) {
  BIO *bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // With a null output i2d_X509 writes nothing and returns the encoded length, which sizes the
  // buffer for the second call.
  Der der(static_cast<std::size_t>(i2d_X509(certificate, nullptr)));
  // i2d_X509 moves the pointer it is given past the bytes it wrote, so it gets a separate
  // variable.
  unsigned char *out = der.data();
  i2d_X509(certificate, &out);
  X509_free(certificate);
  return der;
}

class FetchCertificates : public ::testing::Test {
 protected:
  // The PKI is made once and shared by the tests of the suite. They only read it, so their order
  // does not matter.
  static void SetUpTestSuite() {
    pki_ = new tessaro::origin::Pki(tessaro::origin::MakePki({"localhost"}, tessaro::origin::KeyKind::kEcP256));
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  static tessaro::origin::Pki *pki_;
};

tessaro::origin::Pki *FetchCertificates::pki_ = nullptr;

TEST_F(FetchCertificates, ReadsPemAndDerFiles) {
  const Der ca = PemToDer(pki_->ca_certificate_pem);
  const Der leaf = PemToDer(pki_->server_certificate_pem);
  // DER states its own length, so two certificates can follow each other without a separator and
  // still be told apart.
  std::string two_der(ca.begin(), ca.end());
  two_der.append(leaf.begin(), leaf.end());
  // Certificates are expected in file order. The private key block in the bundle must neither end
  // the parse nor appear in the result, and text ahead of the first PEM block is passed over.
  const struct {
    const char *name;
    std::string file;
    std::vector<Der> expected;
  } cases[] = {
      {"one PEM", pki_->ca_certificate_pem, {ca}},
      {"PEM bundle with a key between", pki_->ca_certificate_pem + pki_->server_private_key_pem +
                                            pki_->server_certificate_pem, {ca, leaf}},
      {"PEM after text", "Subject: the CA\n" + pki_->ca_certificate_pem, {ca}},
      {"one DER", std::string(ca.begin(), ca.end()), {ca}},
      {"two DER back to back", two_der, {ca, leaf}},
  };
  for (const auto &c : cases) {
    std::string error;
    EXPECT_EQ(ParseCertificates(Bytes(c.file), error), c.expected) << c.name << ": " << error;
  }
}

// A refusal shows in two ways at once: the result is empty and the error has text.
TEST_F(FetchCertificates, RefusesWhatHoldsNoCertificate) {
  const Der ca = PemToDer(pki_->ca_certificate_pem);
  // The junk case starts with a whole, valid certificate, yet nothing may be returned for it: one
  // bad tail voids the file. The last case keeps 100 bytes, less than the length the certificate's
  // DER header declares.
  const std::string files[] = {
      "",
      "not a certificate at all",
      pki_->server_private_key_pem,
      std::string(ca.begin(), ca.end()) + "trailing junk",
      std::string(ca.begin(), ca.begin() + 100),
  };
  for (const std::string &file : files) {
    std::string error;
    EXPECT_TRUE(ParseCertificates(Bytes(file), error).empty());
    EXPECT_FALSE(error.empty());
  }
}

// The entries of one signature list all share one SignatureSize, so certificates of different
// lengths need a list each.
TEST_F(FetchCertificates, OneX509SignatureListPerCertificate) {
  const Der ca = PemToDer(pki_->ca_certificate_pem);
  const Der leaf = PemToDer(pki_->server_certificate_pem);
  const EFI_GUID owner = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 6, 6, 7, 7}};
  const std::vector<std::uint8_t> lists = BuildSignatureLists({ca, leaf}, owner);
  // Each list is a 28-byte header, a 16-byte owner GUID and the DER bytes, hence 44 bytes on top
  // of each certificate.
  ASSERT_EQ(lists.size(), 2 * (28 + 16) + ca.size() + leaf.size());

  std::size_t at = 0;
  for (const Der *der : {&ca, &leaf}) {
    // The header is copied out because the second list starts wherever the first certificate ends,
    // an offset that need not be aligned for the struct.
    EFI_SIGNATURE_LIST header;
    std::memcpy(&header, lists.data() + at, sizeof header);
    EXPECT_EQ(std::memcmp(&header.SignatureType, &gEfiCertX509Guid, sizeof(EFI_GUID)), 0);
    EXPECT_EQ(header.SignatureListSize, 28 + 16 + der->size());
    EXPECT_EQ(header.SignatureHeaderSize, 0u);
    // SignatureSize covers the owner GUID and the certificate but not the list header, so it is 28
    // less than SignatureListSize here.
    EXPECT_EQ(header.SignatureSize, 16 + der->size());
    EXPECT_EQ(std::memcmp(lists.data() + at + 28, &owner, sizeof owner), 0);
    // The certificate starts at 44, after the 28 header bytes and the 16 owner bytes.
    EXPECT_EQ(Der(lists.begin() + static_cast<long>(at) + 44, lists.begin() + static_cast<long>(at + 44 + der->size())),
              *der);
    // The walk trusts the size just checked, so a wrong one would also misplace the second header.
    at += header.SignatureListSize;
  }

  // The builder's output must pass the checker too, which ties the two functions to one layout.
  SignatureListSummary summary;
  std::string error;
  ASSERT_TRUE(CheckSignatureLists(lists, summary, error)) << error;
  EXPECT_EQ(summary.lists, 2u);
  EXPECT_EQ(summary.x509_certificates, 2u);
  EXPECT_EQ(summary.other_entries, 0u);
}

// A list header followed by `entries` entries of `signature_size` bytes.
std::vector<std::uint8_t> List(const EFI_GUID &type, std::uint32_t list_size, std::uint32_t header_size,
                               std::uint32_t signature_size, std::size_t actual_bytes) {
  // actual_bytes alone sets the buffer length, while the sizes in the header are written as given.
  // That lets a case declare 128 bytes and supply only 78.
  std::vector<std::uint8_t> out(actual_bytes, 0xAB);
  // A buffer too short for a whole header stays plain filler, which keeps the copies below inside
  // it; the 20-byte case relies on this.
  if (actual_bytes >= 28) {
    std::memcpy(out.data(), &type, 16);
    std::memcpy(out.data() + 16, &list_size, 4);
    std::memcpy(out.data() + 20, &header_size, 4);
    std::memcpy(out.data() + 24, &signature_size, 4);
  }
  return out;
}

TEST_F(FetchCertificates, ChecksReadyMadeLists) {
  const EFI_GUID sha256_type = {0xC1C41626, 0x504C, 0x4092, {0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28}};
  // The entry count is what remains after both headers, divided by the signature size: (128 - 28)
  // / 50 gives 2, and (84 - 28 - 8) / 48 gives 1. A remainder, as with 70 / 50, is refused, and so
  // is a count of zero. A signature size of 16 is refused because the owner GUID fills it and
  // leaves no data.
  const struct {
    const char *name;
    std::vector<std::uint8_t> bytes;
    bool valid;
    std::size_t x509;
    std::size_t other;
  } cases[] = {
      {"two X.509 entries of one size", List(gEfiCertX509Guid, 28 + 2 * 50, 0, 50, 28 + 2 * 50), true, 2, 0},
      {"other type, with a signature header", List(sha256_type, 28 + 8 + 48, 8, 48, 28 + 8 + 48), true, 0, 1},
      {"empty", {}, false, 0, 0},
      {"header cut short", List(gEfiCertX509Guid, 28 + 50, 0, 50, 20), false, 0, 0},
      {"list runs past the end", List(gEfiCertX509Guid, 28 + 100, 0, 50, 28 + 50), false, 0, 0},
      {"entries do not divide", List(gEfiCertX509Guid, 28 + 70, 0, 50, 28 + 70), false, 0, 0},
      {"signature size without data", List(gEfiCertX509Guid, 28 + 16, 0, 16, 28 + 16), false, 0, 0},
      {"no entries", List(gEfiCertX509Guid, 28, 0, 50, 28), false, 0, 0},
      {"size below the header", List(gEfiCertX509Guid, 20, 0, 50, 28), false, 0, 0},
  };
  for (const auto &c : cases) {
    SignatureListSummary summary;
    std::string error;
    EXPECT_EQ(CheckSignatureLists(c.bytes, summary, error), c.valid) << c.name;
    // The error must be empty on success as well as set on refusal, so the text can be relied on
    // as a sign of failure.
    EXPECT_EQ(error.empty(), c.valid) << c.name << ": " << error;
    if (c.valid) {
      EXPECT_EQ(summary.x509_certificates, c.x509) << c.name;
      EXPECT_EQ(summary.other_entries, c.other) << c.name;
    }
  }
}

}  // namespace
