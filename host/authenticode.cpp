// The Authenticode image hash and the certificate table of a PE32+ file.

#include "host/authenticode.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "efi/efi_image_security.h"

namespace tessaro::host {

namespace {

constexpr size_t kLfanewOffset = 0x3C;
constexpr size_t kCoffHeaderSize = 20;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kChecksumOffset = 64;         // in the optional header
constexpr size_t kDirectoryCountOffset = 108;  // PE32+
constexpr size_t kDirectoriesOffset = 112;     // PE32+
constexpr uint32_t kDirectorySecurity = 4;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr size_t kCertificateAlignment = 8;

// Copies the bytes out with memcpy because header fields can sit at any alignment in the file
// buffer. The value comes out in the byte order of the machine running this, so it matches the
// file's little-endian fields on a little-endian host. There is no bounds check here: the caller
// must first have shown that Offset + sizeof(T) lies inside Bytes.
template <typename T>
T Read(std::span<const uint8_t> Bytes, size_t Offset) {
  T Value;
  std::memcpy(&Value, Bytes.data() + Offset, sizeof(T));
  return Value;
}

// Subtracts instead of adding, so a huge Offset or Length cannot wrap round and pass. With Offset
// 100, Length 50 and Limit 120, the room left is 20 and the range is refused; a zero Length at
// exactly Limit is accepted.
bool Within(uint64_t Offset, uint64_t Length, uint64_t Limit) {
  return Offset <= Limit && Length <= Limit - Offset;
}

EFI_STATUS Refuse(std::string *Why, const std::string &Reason) {
  if (Why != nullptr) {
    *Why = Reason;
  }
  return EFI_LOAD_ERROR;
}

struct RawSection {
  uint32_t Offset;
  uint32_t Size;
};

// A running SHA-256 whose Ok flag is sticky: once the setup or an update fails, later calls do
// nothing and Finish reports the failure, so callers check just once. Context must stay declared
// before Ok, since Ok's initializer uses it.
struct Digest {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> Context{EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free};
  bool Ok = Context != nullptr && EVP_DigestInit_ex(Context.get(), EVP_sha256(), nullptr) == 1;
  // Hashes the half-open range [From, To) and ignores an empty or reversed one. To must already be
  // known to lie within File.
  void Add(std::span<const uint8_t> File, size_t From, size_t To) {
    if (Ok && To > From) {
      Ok = EVP_DigestUpdate(Context.get(), File.data() + From, To - From) == 1;
    }
  }
  bool Finish(std::array<uint8_t, 32> &Out) {
    unsigned int Length = 0;
    return Ok && EVP_DigestFinal_ex(Context.get(), Out.data(), &Length) == 1 && Length == 32;
  }
};

// The entries of the certificate table at [Offset, Offset + Size).
EFI_STATUS ReadCertificates(std::span<const uint8_t> File, size_t Offset, size_t Size,
                            AuthenticodeView &View, std::string *Why) {
  static const EFI_GUID Pkcs7 = EFI_CERT_TYPE_PKCS7_GUID;
  size_t At = Offset;
  const size_t End = Offset + Size;
  while (At < End) {
    // At is below End here, so the subtraction cannot wrap. The fixed part of an entry has to fit
    // before its length and type are read.
    if (End - At < sizeof(WIN_CERTIFICATE)) {
      return Refuse(Why, "truncated certificate table entry");
    }
    const uint32_t Length = Read<uint32_t>(File, At);
    const uint16_t Type = Read<uint16_t>(File, At + 6);
    // The lower bound also guarantees progress: a Length of zero would otherwise leave At where it
    // is and loop forever. The upper bound keeps the spans made below inside the table.
    if (Length < sizeof(WIN_CERTIFICATE) || Length > End - At) {
      return Refuse(Why, "certificate table entry of " + std::to_string(Length) + " bytes");
    }
    if (Type == WIN_CERT_TYPE_PKCS_SIGNED_DATA) {
      View.Signatures.push_back(File.subspan(At + sizeof(WIN_CERTIFICATE),
                                             Length - sizeof(WIN_CERTIFICATE)));
    } else if (Type == WIN_CERT_TYPE_EFI_GUID && Length >= sizeof(WIN_CERTIFICATE_UEFI_GUID) &&
               std::memcmp(File.data() + At + sizeof(WIN_CERTIFICATE), &Pkcs7, sizeof(Pkcs7)) ==
                   0) {
      View.Signatures.push_back(File.subspan(At + sizeof(WIN_CERTIFICATE_UEFI_GUID),
                                             Length - sizeof(WIN_CERTIFICATE_UEFI_GUID)));
    } else {
      ++View.OtherEntries;
    }
    // Entries start on 8-byte boundaries, so a Length of 1001 moves At by 1008. The sum is made in
    // size_t so that a Length near the 32-bit maximum does not wrap. Rounding up the last entry
    // may carry At past End, which simply ends the loop.
    At += (size_t{Length} + kCertificateAlignment - 1) / kCertificateAlignment *
          kCertificateAlignment;
  }
  return EFI_SUCCESS;
}

} // namespace

// Works in stages, each relying on the bounds the previous one proved: headers, certificate table
// position, sections, hash, then the certificate entries. *View is reset first, so a refused file
// leaves no results from an earlier call. View must not be null, while Why may be.
EFI_STATUS ReadAuthenticode(std::span<const uint8_t> File, AuthenticodeView *View,
                            std::string *Why) {
  *View = AuthenticodeView{};
  const size_t Size = File.size();
  if (Size < kLfanewOffset + 4) {
    return Refuse(Why, "no DOS header");
  }
  const size_t Pe = Read<uint32_t>(File, kLfanewOffset);
  if (!Within(Pe, 4 + kCoffHeaderSize, Size)) {
    return Refuse(Why, "PE header outside the file");
  }
  const size_t Coff = Pe + 4;
  const uint16_t SectionCount = Read<uint16_t>(File, Coff + 2);
  const uint16_t OptionalSize = Read<uint16_t>(File, Coff + 16);
  const size_t Optional = Coff + kCoffHeaderSize;
  // The minimum of 112 bytes covers every fixed field read below, up to the directory count at 108
  // to 111. The magic is read last, after the range is known to be in the file.
  if (OptionalSize < kDirectoriesOffset || !Within(Optional, OptionalSize, Size) ||
      Read<uint16_t>(File, Optional) != kPe32PlusMagic) {
    return Refuse(Why, "no PE32+ optional header");
  }
  const uint32_t SizeOfHeaders = Read<uint32_t>(File, Optional + 60);
  const uint32_t DirectoryCount = Read<uint32_t>(File, Optional + kDirectoryCountOffset);
  // Directory entries are 8 bytes each, so this one starts at 112 + 8 * 4 = 144 in the optional
  // header. Both the declared count and an OptionalSize of at least 152 are needed before it is
  // read.
  const size_t SecurityEntry = Optional + kDirectoriesOffset + 8 * kDirectorySecurity;
  const bool HasSecurityEntry =
      DirectoryCount > kDirectorySecurity && SecurityEntry + 8 <= Optional + OptionalSize;
  const size_t SectionTable = Optional + OptionalSize;
  if (!Within(SectionTable, size_t{SectionCount} * kSectionHeaderSize, Size) ||
      SizeOfHeaders > Size || SizeOfHeaders < SectionTable) {
    return Refuse(Why, "section table or SizeOfHeaders outside the file");
  }

  uint32_t CertOffset = 0;
  uint32_t CertSize = 0;
  if (HasSecurityEntry) {
    CertOffset = Read<uint32_t>(File, SecurityEntry);
    CertSize = Read<uint32_t>(File, SecurityEntry + 4);
  }
  // The table is not mapped: it sits after everything else, and the hash
  // ends where it starts.
  size_t HashedEnd = Size;
  if (CertSize != 0) {
    // The table must start at or after the headers and end exactly at the end of the file, so no
    // bytes can follow it unhashed. The addition is widened to size_t to keep it from wrapping at
    // 32 bits.
    if (CertOffset < SizeOfHeaders || !Within(CertOffset, CertSize, Size) ||
        CertOffset + size_t{CertSize} != Size) {
      return Refuse(Why, "certificate table at " + std::to_string(CertOffset) + " size " +
                             std::to_string(CertSize) + " is not the end of the file");
    }
    HashedEnd = CertOffset;
  }

  std::vector<RawSection> Sections;
  for (uint16_t I = 0; I < SectionCount; ++I) {
    const size_t At = SectionTable + size_t{I} * kSectionHeaderSize;
    RawSection S{Read<uint32_t>(File, At + 20), Read<uint32_t>(File, At + 16)};
    // A section without raw data adds nothing to the hash, and its file offset is not checked.
    if (S.Size == 0) {
      continue;
    }
    // The limit is HashedEnd rather than the file size, so a section cannot reach into the
    // certificate table.
    if (!Within(S.Offset, S.Size, HashedEnd)) {
      return Refuse(Why, "section " + std::to_string(I) + " data outside the signed file");
    }
    Sections.push_back(S);
  }
  // The section table may list sections in another order than their data has in the file, and the
  // hash depends on the order of the bytes fed to it.
  std::sort(Sections.begin(), Sections.end(),
            [](const RawSection &A, const RawSection &B) { return A.Offset < B.Offset; });

  Digest Hash;
  const size_t Checksum = Optional + kChecksumOffset;
  Hash.Add(File, 0, Checksum);
  if (HasSecurityEntry) {
    Hash.Add(File, Checksum + 4, SecurityEntry);
    Hash.Add(File, SecurityEntry + 8, SizeOfHeaders);
  } else {
    Hash.Add(File, Checksum + 4, SizeOfHeaders);
  }
  // Counts the bytes covered so far, starting with the headers as a whole, including the fields
  // skipped above. With 0x400 bytes of headers and back-to-back sections of 0x200 and 0x600, it
  // ends at 0xC00, where the trailing data begins.
  size_t Hashed = SizeOfHeaders;
  for (const RawSection &S : Sections) {
    Hash.Add(File, S.Offset, size_t{S.Offset} + S.Size);
    Hashed += S.Size;
  }
  // Data after the sections (a debug directory, padding before the
  // certificate table) is signed too.
  if (HashedEnd > Hashed) {
    Hash.Add(File, Hashed, HashedEnd);
  }
  if (!Hash.Finish(View->Sha256)) {
    return Refuse(Why, "SHA-256 unavailable");
  }
  // An unsigned file is a success with an empty Signatures list. For a signed one the hash is
  // already in *View when the entries are read, so it is there even if a malformed entry makes the
  // call fail.
  return CertSize == 0 ? EFI_SUCCESS : ReadCertificates(File, CertOffset, CertSize, *View, Why);
}

} // namespace tessaro::host
