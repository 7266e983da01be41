// Image verification against db and dbx with OpenSSL.

#include "host/secure_boot.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>

#include "efi/efi_image_security.h"
#include "host/authenticode.h"
#include "host/guid.h"
#include "host/variables.h"

namespace tessaro::host {

namespace {

// SpcIndirectDataContent, the content type of an Authenticode signature.
constexpr const char *kSpcIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";
constexpr size_t kSha256Size = 32;

template <typename T, void (*Free)(T *)>
struct Deleter {
  void operator()(T *Object) const { Free(Object); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreContextPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using SigPtr = std::unique_ptr<X509_SIG, Deleter<X509_SIG, X509_SIG_free>>;

// A stack that does not own its certificates (PKCS7_get0_signers').
void FreeStack(STACK_OF(X509) * Stack) {
  // Frees the array alone. The certificates in it still belong to the PKCS7 they came from, so
  // freeing them here would free them twice, and the PKCS7 must outlive the stack.
  sk_X509_free(Stack);
}
using SignersPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), FreeStack>>;

std::string Hex(std::span<const uint8_t> Bytes) {
  static const char Digits[] = "0123456789abcdef";
  std::string Text;
  for (uint8_t B : Bytes) {
    Text += Digits[B >> 4];
    Text += Digits[B & 15];
  }
  return Text;
}

std::string OpenSslError() {
  // Takes the oldest error of the thread's queue, then empties the queue so that leftovers are not
  // given as the reason for a later failure.
  unsigned long Code = ERR_get_error();
  ERR_clear_error();
  if (Code == 0) {
    return "no reason given";
  }
  char Text[256];
  ERR_error_string_n(Code, Text, sizeof(Text));
  return Text;
}

std::string SubjectOf(X509 *Certificate) {
  char Text[256];
  X509_NAME_oneline(X509_get_subject_name(Certificate), Text, sizeof(Text));
  return Text;
}

// The two databases as read at one LoadImage.
struct Databases {
  // Db and Dbx hold spans into these two vectors, so the vectors must not change once the lists
  // are parsed. Moving a Databases keeps the spans valid, since the buffers move along; a copy's
  // spans would still point into the source.
  std::vector<uint8_t> DbBytes;
  std::vector<uint8_t> DbxBytes;
  std::vector<SignatureEntry> Db;
  std::vector<SignatureEntry> Dbx;
  bool Malformed = false;
};

// An entry of Type whose data is Data; with Prefix, whose data starts with
// it (an EFI_CERT_X509_SHA256 carries its revocation time after the digest).
bool HasEntry(const std::vector<SignatureEntry> &Entries, const EFI_GUID &Type,
              std::span<const uint8_t> Data, bool Prefix = false) {
  for (const SignatureEntry &E : Entries) {
    // The size test precedes memcmp so that a short entry is not read past its end. For a 32-byte
    // digest, an EFI_CERT_X509_SHA256 entry of 48 bytes (digest plus a 16-byte EFI_TIME) matches
    // only with Prefix.
    if (GuidMatches(E.Type, Type) && E.Data.size() >= Data.size() &&
        (Prefix || E.Data.size() == Data.size()) &&
        std::memcmp(E.Data.data(), Data.data(), Data.size()) == 0) {
      return true;
    }
  }
  return false;
}

std::vector<uint8_t> Der(X509 *Certificate) {
  int Length = i2d_X509(Certificate, nullptr);
  std::vector<uint8_t> Bytes(Length > 0 ? static_cast<size_t>(Length) : 0);
  unsigned char *Out = Bytes.data();
  if (Length > 0) {
    i2d_X509(Certificate, &Out);
  }
  return Bytes;
}

// The SHA-256 of a certificate's to-be-signed part, as EFI_CERT_X509_SHA256
// entries name a revoked certificate.
std::vector<uint8_t> TbsSha256(X509 *Certificate) {
  unsigned char *Tbs = nullptr;
  // With Tbs null, OpenSSL allocates the buffer itself, so it is freed below on success and
  // failure alike. An empty result tells the caller that no digest could be made.
  int Length = i2d_re_X509_tbs(Certificate, &Tbs);
  std::vector<uint8_t> Digest(kSha256Size);
  unsigned int DigestLength = 0;
  if (Length <= 0 ||
      EVP_Digest(Tbs, static_cast<size_t>(Length), Digest.data(), &DigestLength, EVP_sha256(),
                 nullptr) != 1) {
    Digest.clear();
  }
  OPENSSL_free(Tbs);
  return Digest;
}

// Why Certificate is forbidden by dbx, or "".
std::string ForbiddenCertificate(const Databases &D, X509 *Certificate) {
  static const EFI_GUID X509Type = EFI_CERT_X509_GUID;
  static const EFI_GUID X509Sha256Type = EFI_CERT_X509_SHA256_GUID;
  std::vector<uint8_t> Bytes = Der(Certificate);
  if (HasEntry(D.Dbx, X509Type, Bytes)) {
    return "certificate \"" + SubjectOf(Certificate) + "\" is in dbx";
  }
  std::vector<uint8_t> Tbs = TbsSha256(Certificate);
  // An empty digest would be a prefix of every entry, so without the first test a hashing failure
  // would match any EFI_CERT_X509_SHA256 entry.
  if (!Tbs.empty() && HasEntry(D.Dbx, X509Sha256Type, Tbs, true)) {
    return "the SHA-256 of certificate \"" + SubjectOf(Certificate) + "\" is in dbx";
  }
  return "";
}

// The DER of db's X.509 certificates as a trust store that takes any of
// them as an anchor (a leaf or an intermediate too), for any purpose, at
// any time.
StorePtr TrustStore(const Databases &D, size_t *Count) {
  static const EFI_GUID X509Type = EFI_CERT_X509_GUID;
  StorePtr Store(X509_STORE_new());
  *Count = 0;
  if (!Store) {
    return Store;
  }
  for (const SignatureEntry &E : D.Db) {
    if (!GuidMatches(E.Type, X509Type)) {
      continue;
    }
    const unsigned char *In = E.Data.data();
    // d2i_X509 moves the pointer it is given, hence In. The store takes its own reference to the
    // certificate, so Certificate can drop ours at the end of each turn. An entry that does not
    // parse is passed over and not counted.
    X509Ptr Certificate(d2i_X509(nullptr, &In, static_cast<long>(E.Data.size())));
    if (Certificate && X509_STORE_add_cert(Store.get(), Certificate.get()) == 1) {
      ++*Count;
    }
  }
  X509_STORE_set_flags(Store.get(), X509_V_FLAG_NO_CHECK_TIME | X509_V_FLAG_PARTIAL_CHAIN);
  X509_STORE_set_purpose(Store.get(), X509_PURPOSE_ANY);
  ERR_clear_error();
  return Store;
}

// The SpcIndirectDataContent of an Authenticode signature: its encoding
// without the outer SEQUENCE header (what the signer's digest covers) and
// the image digest it carries.
bool IndirectData(PKCS7 *Signature, std::span<const uint8_t> *Signed,
                  std::vector<uint8_t> *ImageDigest, std::string *Why) {
  if (PKCS7_type_is_signed(Signature) == 0 || Signature->d.sign->contents == nullptr) {
    *Why = "not a PKCS#7 SignedData";
    return false;
  }
  PKCS7 *Contents = Signature->d.sign->contents;
  char Oid[80];
  // The last argument asks for the dotted number even when OpenSSL knows a name for the type; the
  // comparison with kSpcIndirectDataOid depends on that.
  OBJ_obj2txt(Oid, sizeof(Oid), Contents->type, 1);
  if (std::strcmp(Oid, kSpcIndirectDataOid) != 0 || Contents->d.other == nullptr ||
      Contents->d.other->type != V_ASN1_SEQUENCE) {
    *Why = std::string("content type ") + Oid + " is not Authenticode's";
    return false;
  }
  const ASN1_STRING *Sequence = Contents->d.other->value.sequence;
  const unsigned char *At = ASN1_STRING_get0_data(Sequence);
  const long Total = ASN1_STRING_length(Sequence);
  long Length = 0;
  int Tag = 0;
  int Class = 0;
  const unsigned char *Inner = At;
  if ((ASN1_get_object(&Inner, &Length, &Tag, &Class, Total) & 0x80) != 0 ||
      Tag != V_ASN1_SEQUENCE) {
    *Why = "malformed SpcIndirectDataContent";
    return false;
  }
  *Signed = std::span<const uint8_t>(Inner, static_cast<size_t>(Length));
  // SEQUENCE { SpcAttributeTypeAndOptionalValue, DigestInfo }: skip the first.
  const unsigned char *Element = Inner;
  long ElementLength = 0;
  if ((ASN1_get_object(&Element, &ElementLength, &Tag, &Class, Length) & 0x80) != 0) {
    *Why = "malformed SpcIndirectDataContent";
    return false;
  }
  const unsigned char *DigestInfo = Element + ElementLength;
  // Left is what remains of the outer content after the first element. If Length is 76 and that
  // element has a 2-byte header and 23 bytes of content, DigestInfo starts at offset 25 and Left
  // is 51, the size of a SHA-256 DigestInfo.
  const long Left = Length - (DigestInfo - Inner);
  SigPtr Info(d2i_X509_SIG(nullptr, &DigestInfo, Left));
  if (!Info) {
    *Why = "no DigestInfo in SpcIndirectDataContent";
    ERR_clear_error();
    return false;
  }
  const X509_ALGOR *Algorithm = nullptr;
  const ASN1_OCTET_STRING *Digest = nullptr;
  X509_SIG_get0(Info.get(), &Algorithm, &Digest);
  const ASN1_OBJECT *AlgorithmOid = nullptr;
  X509_ALGOR_get0(&AlgorithmOid, nullptr, nullptr, Algorithm);
  // The length test also guards the copy below, which takes kSha256Size bytes, and lets
  // CheckSignature compare that many without a test of its own.
  if (OBJ_obj2nid(AlgorithmOid) != NID_sha256 || ASN1_STRING_length(Digest) != kSha256Size) {
    OBJ_obj2txt(Oid, sizeof(Oid), AlgorithmOid, 0);
    *Why = std::string("image digest by ") + Oid + ", not SHA-256";
    return false;
  }
  ImageDigest->assign(ASN1_STRING_get0_data(Digest), ASN1_STRING_get0_data(Digest) + kSha256Size);
  return true;
}

// kUntrusted means only that this signature gives no ground to allow the image, so Verify goes on
// to the others and to the image hash in db. kForbidden ends Verify at once, whatever else would
// allow the image.
enum class Verdict { kTrusted, kForbidden, kUntrusted };

// One signature of the certificate table against db and dbx.
Verdict CheckSignature(const Databases &D, X509_STORE *Trust, std::span<const uint8_t> Bytes,
                       const std::array<uint8_t, 32> &ImageHash, std::string *Why) {
  const unsigned char *In = Bytes.data();
  Pkcs7Ptr Signature(d2i_PKCS7(nullptr, &In, static_cast<long>(Bytes.size())));
  if (!Signature) {
    *Why = "not DER PKCS#7 (" + OpenSslError() + ")";
    return Verdict::kUntrusted;
  }
  std::span<const uint8_t> Signed;
  std::vector<uint8_t> Digest;
  if (!IndirectData(Signature.get(), &Signed, &Digest, Why)) {
    return Verdict::kUntrusted;
  }
  // PKCS7_verify below shows only that the signer signed this digest. The comparison here ties the
  // digest to the file at hand; without it, a valid signature taken from another image would pass.
  if (std::memcmp(Digest.data(), ImageHash.data(), kSha256Size) != 0) {
    *Why = "signed image hash " + Hex(Digest) + " is not the image's " + Hex(ImageHash) +
           " (changed after signing)";
    return Verdict::kUntrusted;
  }
  // Certificates the signature carries are checked against dbx whether or
  // not db trusts them: a revoked signer is refused outright.
  STACK_OF(X509) *Carried = Signature->d.sign->cert;
  for (int I = 0; Carried != nullptr && I < sk_X509_num(Carried); ++I) {
    std::string Forbidden = ForbiddenCertificate(D, sk_X509_value(Carried, I));
    if (!Forbidden.empty()) {
      *Why = Forbidden;
      return Verdict::kForbidden;
    }
  }
  BioPtr Content(BIO_new_mem_buf(Signed.data(), static_cast<int>(Signed.size())));
  if (!Content || PKCS7_verify(Signature.get(), nullptr, Trust, Content.get(), nullptr,
                               PKCS7_BINARY) != 1) {
    *Why = "signature not verified by a db certificate (" + OpenSslError() + ")";
    return Verdict::kUntrusted;
  }
  // The chain the signer verified through, up to its db anchor: any of it
  // in dbx forbids the image.
  SignersPtr Signers(PKCS7_get0_signers(Signature.get(), nullptr, 0));
  for (int I = 0; Signers && I < sk_X509_num(Signers.get()); ++I) {
    X509 *Signer = sk_X509_value(Signers.get(), I);
    StoreContextPtr Context(X509_STORE_CTX_new());
    // PKCS7_verify does not hand back the chains it built, so each signer's chain is built again
    // from the same anchors and carried certificates. This finds a revoked certificate that came
    // from db and not with the signature, which the first dbx loop could not see.
    if (!Context || X509_STORE_CTX_init(Context.get(), Trust, Signer, Carried) != 1 ||
        X509_verify_cert(Context.get()) != 1) {
      *Why = "signer chain not verified (" + OpenSslError() + ")";
      return Verdict::kUntrusted;
    }
    STACK_OF(X509) *Chain = X509_STORE_CTX_get0_chain(Context.get());
    for (int J = 0; J < sk_X509_num(Chain); ++J) {
      std::string Forbidden = ForbiddenCertificate(D, sk_X509_value(Chain, J));
      if (!Forbidden.empty()) {
        *Why = Forbidden;
        return Verdict::kForbidden;
      }
    }
    *Why = "signed by \"" + SubjectOf(Signer) + "\", trusted by db";
  }
  ERR_clear_error();
  return Verdict::kTrusted;
}

Databases ReadDatabases(const Variables &Store) {
  Databases D;
  if (auto Db = Store.Lookup(std::u16string_view(u"db"), gEfiImageSecurityDatabaseGuid)) {
    D.DbBytes = Db->Data;
  }
  if (auto Dbx = Store.Lookup(std::u16string_view(u"dbx"), gEfiImageSecurityDatabaseGuid)) {
    D.DbxBytes = Dbx->Data;
  }
  // Parsing comes after both copies because the entries point into them. A missing variable leaves
  // its bytes empty, which parses as no entries. When db is malformed dbx is not parsed at all, so
  // the entries of a Malformed result must not be used.
  D.Malformed = !ReadSignatureLists(D.DbBytes, &D.Db) || !ReadSignatureLists(D.DbxBytes, &D.Dbx);
  return D;
}

EFI_STATUS Violation(std::string *Why, const std::string &Reason) {
  if (Why != nullptr) {
    *Why = "Secure Boot: " + Reason;
  }
  return EFI_SECURITY_VIOLATION;
}

} // namespace

bool ReadSignatureLists(std::span<const uint8_t> Lists, std::vector<SignatureEntry> *Entries) {
  size_t At = 0;
  while (At < Lists.size()) {
    EFI_SIGNATURE_LIST Header;
    if (Lists.size() - At < sizeof(Header)) {
      return false;
    }
    std::memcpy(&Header, Lists.data() + At, sizeof(Header));
    // This wraps to a huge value when SignatureListSize is below the header size, but the first
    // test of the condition then decides before Body is used.
    const uint64_t Body = uint64_t{Header.SignatureListSize} - sizeof(Header);
    // The sizes are checked before they are used to step through the list. Requiring SignatureSize
    // above sizeof(EFI_GUID) rules out a division by zero and entries without data. Two SHA-256
    // entries with no extra header take 28 + 2 * 48 = 124 bytes: Body is 96, 96 % 48 is 0, and the
    // entries start at offsets 28 and 76.
    if (Header.SignatureListSize < sizeof(Header) || Header.SignatureListSize > Lists.size() - At ||
        Header.SignatureSize <= sizeof(EFI_GUID) || Header.SignatureHeaderSize > Body ||
        (Body - Header.SignatureHeaderSize) % Header.SignatureSize != 0) {
      return false;
    }
    size_t Entry = At + sizeof(Header) + Header.SignatureHeaderSize;
    for (; Entry < At + Header.SignatureListSize; Entry += Header.SignatureSize) {
      // The entry borrows its bytes from Lists, so the storage behind Lists must outlive Entries.
      Entries->push_back({Header.SignatureType,
                          Lists.subspan(Entry + sizeof(EFI_GUID),
                                        Header.SignatureSize - sizeof(EFI_GUID))});
    }
    At += Header.SignatureListSize;
  }
  return true;
}

void EnrollSecureBoot(Variables &Store, std::span<const uint8_t> Db, std::span<const uint8_t> Dbx) {
  const uint8_t UserMode = 0;
  const uint8_t Enforcing = 1;
  Store.Put(std::u16string_view(u"db"), gEfiImageSecurityDatabaseGuid, Db);
  // An empty Dbx writes nothing, so a dbx already in Store stays as it was.
  if (!Dbx.empty()) {
    Store.Put(std::u16string_view(u"dbx"), gEfiImageSecurityDatabaseGuid, Dbx);
  }
  Store.Put(std::u16string_view(u"SetupMode"), gEfiGlobalVariableGuid,
            std::span<const uint8_t>(&UserMode, 1));
  Store.Put(std::u16string_view(u"SecureBoot"), gEfiGlobalVariableGuid,
            std::span<const uint8_t>(&Enforcing, 1));
}

bool SecureBoot::Enforced() const {
  auto Db = Store.Lookup(std::u16string_view(u"db"), gEfiImageSecurityDatabaseGuid);
  auto Setup = Store.Lookup(std::u16string_view(u"SetupMode"), gEfiGlobalVariableGuid);
  // The size test guards the read of Data[0]. db only has to be non-empty here: bytes that are not
  // signature lists still count as enforced, and Verify then refuses the image instead of letting
  // it through.
  return Db && !Db->Data.empty() && Setup && Setup->Data.size() == 1 && Setup->Data[0] == 0;
}

EFI_STATUS SecureBoot::Verify(std::span<const uint8_t> File, std::string *Why) const {
  static const EFI_GUID Sha256Type = EFI_CERT_SHA256_GUID;
  if (!Enforced()) {
    return EFI_SUCCESS;
  }
  Databases D = ReadDatabases(Store);
  if (D.Malformed) {
    return Violation(Why, "db or dbx does not hold well-formed signature lists");
  }
  AuthenticodeView View;
  std::string Problem;
  if (EfiError(ReadAuthenticode(File, &View, &Problem))) {
    return Violation(Why, "no image hash: " + Problem);
  }
  const std::span<const uint8_t> Hash(View.Sha256);
  // The hash is looked up in dbx first, so a revoked hash overrides both a trusted signature and
  // the same hash in db.
  if (HasEntry(D.Dbx, Sha256Type, Hash)) {
    return Violation(Why, "image hash " + Hex(Hash) + " is in dbx");
  }
  size_t Anchors = 0;
  StorePtr Trust = TrustStore(D, &Anchors);
  std::string Reasons;
  std::string Trusted;
  // The loop goes on after a trusted signature because a later one may be forbidden: an image
  // whose first signature is trusted and whose second is forbidden is refused. The first trusted
  // reason is the one reported.
  for (size_t I = 0; I < View.Signatures.size(); ++I) {
    std::string Reason;
    Verdict V = Anchors == 0 ? Verdict::kUntrusted
                             : CheckSignature(D, Trust.get(), View.Signatures[I], View.Sha256,
                                              &Reason);
    if (Anchors == 0) {
      Reason = "db holds no X.509 certificate";
    }
    if (V == Verdict::kForbidden) {
      return Violation(Why, "signature " + std::to_string(I + 1) + ": " + Reason);
    }
    if (V == Verdict::kTrusted && Trusted.empty()) {
      Trusted = Reason;
    }
    Reasons += "; signature " + std::to_string(I + 1) + ": " + Reason;
  }
  if (!Trusted.empty()) {
    if (Why != nullptr) {
      *Why = "Secure Boot: " + Trusted;
    }
    return EFI_SUCCESS;
  }
  // Reached when no signature was forbidden and none gave a ground for trust, so an image signed
  // by an unknown signer can still be allowed by its hash.
  if (HasEntry(D.Db, Sha256Type, Hash)) {
    if (Why != nullptr) {
      *Why = "Secure Boot: image hash " + Hex(Hash) + " is in db";
    }
    return EFI_SUCCESS;
  }
  if (View.Signatures.empty()) {
    return Violation(Why, "the image is not signed and its hash " + Hex(Hash) + " is not in db");
  }
  return Violation(Why, "no signature trusted and the image hash is not in db" + Reasons);
}

} // namespace tessaro::host
