// Secure Boot in LoadImage against images signed by Debian's sbsign with
// keys made for the run, databases made by efitools (cert-to-efi-sig-list,
// hash-to-efi-sig-list), and sbverify's verdict on every image as the
// second opinion: a refused image is EFI_SECURITY_VIOLATION with a reason
// and leaves nothing mapped or installed.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "efi/efi_image_security.h"
#include "host/authenticode.h"
#include "host/driver_image.h"
#include "host/pe_loader.h"
#include "host/secure_boot.h"
#include "support/command_runner.h"
#include "support/firmware_fixture.h"
#include "support/pe_bytes.h"

namespace {

using tessaro::testing::CommandResult;
using tessaro::testing::RunCommand;

// A path that cannot be opened gives an empty vector rather than an error, so a fixture file that
// was never made shows up only where its bytes are used.
std::vector<uint8_t> ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// ADD_FAILURE is non-fatal: the failure is recorded with the tool's stderr and stdout, and the
// caller carries on. The suite setup ignores the result, so one broken tool can be followed by
// failures in the steps that need its output.
bool RunTool(const std::vector<std::string> &argv) {
  CommandResult r = RunCommand(argv);
  if (r.exit_code != 0) ADD_FAILURE() << argv[0] << ": " << r.err << r.out;
  return r.exit_code == 0;
}

// An EFI_CERT_X509_SHA256 list naming the certificate in `pem_path` by the
// SHA-256 of its to-be-signed part (what a platform revokes a CA by).
std::vector<uint8_t> X509Sha256List(const std::string &pem_path) {
  FILE *f = std::fopen(pem_path.c_str(), "r");
  X509 *cert = f != nullptr ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
  if (f != nullptr) std::fclose(f);
  unsigned char *tbs = nullptr;
  // With `tbs` null, OpenSSL allocates the buffer itself, hence the OPENSSL_free below. Only the
  // to-be-signed part is encoded; hashing the whole certificate would give a digest that matches
  // no entry of this type.
  int length = cert != nullptr ? i2d_re_X509_tbs(cert, &tbs) : 0;
  // Zeroed so that the revocation time stays zero, which in the UEFI format means revoked at all
  // times rather than from some date on.
  EFI_CERT_X509_SHA256 entry{};
  unsigned int size = 0;
  EVP_Digest(tbs, static_cast<size_t>(length), entry.ToBeSignedHash, &size, EVP_sha256(), nullptr);
  OPENSSL_free(tbs);
  X509_free(cert);
  // One signature is an owner GUID and the entry: 16 + 48 = 64 bytes. The list size is filled in
  // next, as it includes the 28-byte header: 28 + 64 = 92.
  EFI_SIGNATURE_LIST header{gEfiCertX509Sha256Guid, 0, 0, sizeof(EFI_GUID) + sizeof(entry)};
  header.SignatureListSize = sizeof(header) + header.SignatureSize;
  std::vector<uint8_t> list(header.SignatureListSize);
  std::memcpy(list.data(), &header, sizeof(header));
  // The entry goes behind the owner GUID, which keeps the vector's zeros.
  std::memcpy(list.data() + sizeof(header) + sizeof(EFI_GUID), &entry, sizeof(entry));
  return list;
}

// A self-signed key whose certificate expired yesterday: firmware has no
// clock to trust, so an expired signer still verifies.
void MakeExpiredKey(const std::string &key_path, const std::string &cert_path) {
  EVP_PKEY *key = EVP_RSA_gen(2048);
  X509 *cert = X509_new();
  // X.509 versions count from zero, so 2 means v3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
  // Both offsets are in seconds from now: valid from three days ago until one day ago, so the
  // period has ended whenever the test runs.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3 * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert), -86400);
  X509_set_pubkey(cert, key);
  // This is the certificate's own name object, not a copy, so the entry added here lands in the
  // subject. Using the same name as issuer below makes the certificate self-issued.
  X509_NAME *name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>("Tessaro test key, expired"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  // The signature covers all the fields set above, so signing has to come last.
  X509_sign(cert, key, EVP_sha256());
  FILE *f = std::fopen(cert_path.c_str(), "w");
  PEM_write_X509(f, cert);
  std::fclose(f);
  f = std::fopen(key_path.c_str(), "w");
  // No cipher is given, so the key is written unencrypted and sbsign can read it without a
  // passphrase.
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(cert);
  EVP_PKEY_free(key);
}

// Signature lists carry their own size and simply follow each other in a database, so joining two
// byte strings yields one database with both. `a` is taken by value, leaving the caller's list as
// it was.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Keys, images and lists are made once for the suite and shared through static members; the tests
// only read them. What changes from case to case is the firmware's variables.
class SecureBootTest : public tessaro::host::FirmwareTest {
 protected:
  static void SetUpTestSuite() {
    probe_ = tessaro::host::TessaroApplicationImagePath("probe");
    if (probe_.empty()) return;
    char name[] = "/tmp/tessaro-secure-boot-XXXXXX";
    // mkdtemp writes the final name into `name`, which is why that is an array and not a literal.
    // Path() builds on dir_, so this comes before any file is named.
    dir_ = ::mkdtemp(name);
    auto key = [&](const std::string &stem, const std::string &subject) {
      RunTool({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", Path(stem + ".key"),
           "-out", Path(stem + ".crt"), "-subj", subject, "-days", "1"});
    };
    key("db", "/CN=Tessaro test db key");
    key("other", "/CN=Tessaro test key nobody enrolled");
    auto sign = [&](const std::string &stem, const std::string &in, const std::string &out) {
      RunTool({"/usr/bin/sbsign", "--key", Path(stem + ".key"), "--cert", Path(stem + ".crt"), "--output", Path(out),
           in});
    };
    // A signer issued by a CA: db holds the CA, not the signer.
    key("ca", "/CN=Tessaro test signing CA");
    // The leaf takes two steps, a request and then its signing with the CA's key, so the CA pair
    // must exist by now.
    RunTool({"/usr/bin/openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", Path("leaf.key"), "-out",
             Path("leaf.csr"), "-subj", "/CN=Tessaro test signer issued by the CA"});
    RunTool({"/usr/bin/openssl", "x509", "-req", "-in", Path("leaf.csr"), "-CA", Path("ca.crt"), "-CAkey",
             Path("ca.key"), "-CAcreateserial", "-out", Path("leaf.crt"), "-days", "1"});
    MakeExpiredKey(Path("expired.key"), Path("expired.crt"));
    sign("expired", probe_, "expired.efi");
    sign("db", probe_, "signed.efi");
    sign("leaf", probe_, "leaf.efi");
    sign("other", probe_, "other.efi");
    // One byte of the code changed after signing.
    std::vector<uint8_t> tampered = ReadAll(Path("signed.efi"));
    // The flipped bit lies in the first section's data, away from the headers and the signature.
    // The image still parses and still carries its signature, but its digest no longer agrees with
    // the signed one.
    const std::size_t first_raw = tessaro::testing::FirstSectionRawOffset(tampered.data());
    tampered[first_raw + 16] ^= 0x01;
    WriteAll(Path("tampered.efi"), tampered);

    RunTool({"/usr/bin/cert-to-efi-sig-list", "-g", "8a3f4c10-2b7e-4d51-9c62-0e5f7a1b3d94", Path("db.crt"),
         Path("db.esl")});
    RunTool({"/usr/bin/cert-to-efi-sig-list", "-g", "8a3f4c10-2b7e-4d51-9c62-0e5f7a1b3d94", Path("ca.crt"),
             Path("ca.esl")});
    RunTool({"/usr/bin/cert-to-efi-sig-list", "-g", "8a3f4c10-2b7e-4d51-9c62-0e5f7a1b3d94", Path("expired.crt"),
             Path("expired.esl")});
    // Made from the unsigned probe, yet it also matches the signed copies: the Authenticode digest
    // leaves out the checksum, the certificate table and its directory entry.
    RunTool({"/usr/bin/hash-to-efi-sig-list", probe_, Path("probe-hash.esl")});
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // GTEST_SKIP returns from here, so without EFI images the base SetUp and the test body do not
  // run.
  void SetUp() override {
    if (probe_.empty()) GTEST_SKIP() << "this build made no EFI images (needs clang and lld-link)";
    FirmwareTest::SetUp();
  }

  static std::string Path(const std::string &name) { return dir_ + "/" + name; }

  static inline std::string probe_;
  static inline std::string dir_;
};

TEST_F(SecureBootTest, LoadImageAllowsWhatDbTrustsAndRefusesTheRest) {
  const std::vector<uint8_t> db_cert = ReadAll(Path("db.esl"));
  const std::vector<uint8_t> probe_hash = ReadAll(Path("probe-hash.esl"));
  const std::vector<uint8_t> db_cert_hash = X509Sha256List(Path("db.crt"));
  const std::vector<uint8_t> ca_cert = ReadAll(Path("ca.esl"));
  const std::vector<uint8_t> ca_cert_hash = X509Sha256List(Path("ca.crt"));
  struct Case {
    const char *name;
    std::string image;
    std::vector<uint8_t> db;
    std::vector<uint8_t> dbx;
    bool loads;
    const char *reason;  // in the refusal, or in nothing when it loads
    // Independent of `loads`, since sbverify knows neither dbx nor hashes: a signer in dbx is
    // refused but verifies, while an unsigned image whose hash is in db loads but does not.
    bool sbverify_accepts;  // sbverify --cert <db's certificate>: the signature alone
    const char *db_pem = "db.crt";
  } cases[] = {
      {"signer's certificate expired", Path("expired.efi"), ReadAll(Path("expired.esl")), {}, true, "", true,
       "expired.crt"},
      {"signer issued by a CA in db", Path("leaf.efi"), ca_cert, {}, true, "", true, "ca.crt"},
      {"signer's CA in dbx", Path("leaf.efi"), ca_cert, ca_cert_hash, false, "Tessaro test signing CA", true,
       "ca.crt"},
      {"signed and trusted", Path("signed.efi"), db_cert, {}, true, "", true},
      {"unsigned", probe_, db_cert, {}, false, "not signed", false},
      {"signed by a key db does not hold", Path("other.efi"), db_cert, {}, false, "not verified by a db certificate",
       false},
      {"one byte changed after signing", Path("tampered.efi"), db_cert, {}, false, "changed after signing", false},
      {"signer in dbx", Path("signed.efi"), db_cert, db_cert, false, "is in dbx", true},
      {"signer's SHA-256 in dbx", Path("signed.efi"), db_cert, db_cert_hash, false, "SHA-256 of certificate", true},
      {"image hash in dbx", Path("signed.efi"), db_cert, probe_hash, false, "image hash", true},
      {"unsigned, its hash in db", probe_, Concat(db_cert, probe_hash), {}, true, "", false},
      {"signed by another key, its hash in db", Path("other.efi"), probe_hash, {}, true, "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tessaro::host::EnrollSecureBoot(firmware().variables(), c.db, c.dbx);
    // All rows share one firmware, so a dbx enrolled by an earlier row has to be gone before a row
    // that expects none.
    if (c.dbx.empty()) firmware().variables().Remove(std::u16string_view(u"dbx"), gEfiImageSecurityDatabaseGuid);
    // Counted before the load and compared after it in both outcomes: a loaded image must be fully
    // released by UnloadImage, a refused one must leave nothing behind.
    const size_t mapped = tessaro::host::MappedImage::LiveCount();
    const size_t handles = firmware().protocols().Handles().size();
    std::vector<uint8_t> bytes = ReadAll(c.image);
    EFI_HANDLE image = nullptr;
    EFI_STATUS status = BS->LoadImage(FALSE, firmware().CoreImageHandle(), nullptr, bytes.data(), bytes.size(), &image);
    if (c.loads) {
      EXPECT_EQ(status, EFI_SUCCESS) << firmware().LastImageRefusal();
      EXPECT_EQ(BS->UnloadImage(image), EFI_SUCCESS);
    } else {
      EXPECT_EQ(status, EFI_SECURITY_VIOLATION);
      EXPECT_EQ(image, nullptr);
      EXPECT_NE(firmware().LastImageRefusal().find(c.reason), std::string::npos) << firmware().LastImageRefusal();
    }
    EXPECT_EQ(tessaro::host::MappedImage::LiveCount(), mapped);
    EXPECT_EQ(firmware().protocols().Handles().size(), handles);

    CommandResult verdict = RunCommand({"/usr/bin/sbverify", "--cert", Path(c.db_pem), c.image});
    EXPECT_EQ(verdict.exit_code == 0, c.sbverify_accepts) << verdict.err << verdict.out;
  }
}

// The host's image hash is efitools' (hash-to-efi-sig-list), and signing
// does not change it.
TEST_F(SecureBootTest, ImageHashIsTheOneEfitoolsComputes) {
  std::vector<uint8_t> list = ReadAll(Path("probe-hash.esl"));
  std::vector<tessaro::host::SignatureEntry> entries;
  ASSERT_TRUE(tessaro::host::ReadSignatureLists(list, &entries));
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_EQ(entries[0].Data.size(), 32u);
  // Both files must give the listed digest; they differ in the signature count, none for the probe
  // and one for the signed copy. An unsigned image is thus read successfully, not reported as an
  // error.
  for (const std::string &image : {probe_, Path("signed.efi")}) {
    tessaro::host::AuthenticodeView view;
    std::string why;
    std::vector<uint8_t> bytes = ReadAll(image);
    ASSERT_EQ(tessaro::host::ReadAuthenticode(bytes, &view, &why), EFI_SUCCESS) << why;
    EXPECT_EQ(std::memcmp(view.Sha256.data(), entries[0].Data.data(), 32), 0) << image;
    EXPECT_EQ(view.Signatures.size(), image == probe_ ? 0u : 1u);
  }
}

// Outside user mode, or with db empty, nothing is enforced.
TEST_F(SecureBootTest, NotEnforcedInSetupModeOrWithoutDb) {
  std::vector<uint8_t> bytes = ReadAll(probe_);
  std::vector<uint8_t> db_cert = ReadAll(Path("db.esl"));
  const uint8_t setup_mode = 1;
  struct Case {
    const char *name;
    bool enroll_db;
    bool setup_mode;
  } cases[] = {{"setup mode", true, true}, {"no db", false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Drops what the previous row stored, above all its SetupMode value, which would otherwise
    // decide the "no db" row too.
    firmware().variables().Clear();
    tessaro::host::EnrollSecureBoot(firmware().variables(), db_cert, {});
    if (!c.enroll_db) firmware().variables().Remove(std::u16string_view(u"db"), gEfiImageSecurityDatabaseGuid);
    if (c.setup_mode) {
      // Put after enrolling, so that this value is the one in force.
      firmware().variables().Put(std::u16string_view(u"SetupMode"), gEfiGlobalVariableGuid,
                                 std::span<const uint8_t>(&setup_mode, 1));
    }
    EXPECT_FALSE(firmware().secure_boot().Enforced());
    EFI_HANDLE image = nullptr;
    // The unsigned probe is what the first test sees refused as "not signed" with the same db, so
    // loading it here shows that the check is off.
    ASSERT_EQ(BS->LoadImage(FALSE, firmware().CoreImageHandle(), nullptr, bytes.data(), bytes.size(), &image),
              EFI_SUCCESS);
    EXPECT_EQ(BS->UnloadImage(image), EFI_SUCCESS);
  }
  // A db that is not signature lists refuses everything.
  const uint8_t garbage[40] = {1, 2, 3};
  // The 40 bytes can hold a 28-byte list header, but its size fields are all zero, so no list can
  // be read from them. The last row cleared the variables and set no SetupMode, so setup mode does
  // not carry over from the loop.
  tessaro::host::EnrollSecureBoot(firmware().variables(), garbage, {});
  EFI_HANDLE image = nullptr;
  EXPECT_EQ(BS->LoadImage(FALSE, firmware().CoreImageHandle(), nullptr, bytes.data(), bytes.size(), &image),
            EFI_SECURITY_VIOLATION);
  EXPECT_NE(firmware().LastImageRefusal().find("well-formed"), std::string::npos);
}

}  // namespace
