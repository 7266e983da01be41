/*
 * Converts certificate files to the bytes of a UEFI signature list sequence and checks such
 * sequences. ParseCertificates picks a reader by content and yields one DER buffer per
 * certificate, which BuildSignatureLists wraps in a list of its own. CheckSignatureLists works on
 * raw bytes from any source and walks them by the sizes in their headers. Lists follow each other
 * without padding, so header fields are copied with memcpy rather than read through a struct
 * pointer.
 */
#include "certificates.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <string_view>

#include "efi/efi_signature_list.h"

namespace tessaro::fetch {

// Generated once for tessaro-fetch, so enrolled entries are recognisable.
const EFI_GUID kFetchCertificateOwner = {0x6F1E7C2A, 0x58D3, 0x4B0E, {0x9A, 0x61, 0x3C, 0x0D, 0x8E, 0x27, 0xB4, 0x15}};

namespace {

// The first i2d_X509 call only measures; the second writes and advances the pointer it is given,
// hence the separate out. An encoding failure gives an empty buffer.
Der ToDer(X509 *certificate) {
  Der der;
  int length = i2d_X509(certificate, nullptr);
  if (length > 0) {
    der.resize(static_cast<std::size_t>(length));
    unsigned char *out = der.data();
    i2d_X509(certificate, &out);
  }
  return der;
}

bool LooksLikePem(std::span<const std::uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  // Searches the whole text, since PEM files may carry other lines before the first block.
  return text.find("-----BEGIN ") != std::string_view::npos;
}

std::vector<Der> FromPem(std::span<const std::uint8_t> bytes, std::string &error) {
  std::vector<Der> out;
  // The BIO reads the caller's bytes in place, so they must stay valid until BIO_free.
  BIO *bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
  if (bio == nullptr) {
    error = "out of memory";
    return out;
  }
  // The info reader passes over keys and other blocks instead of stopping.
  STACK_OF(X509_INFO) *infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (infos == nullptr) {
    error = "malformed PEM";
    return out;
  }
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO *info = sk_X509_INFO_value(infos, i);
    // Entries for a key or another block have no x509 and are passed over.
    if (info->x509 != nullptr) {
      Der der = ToDer(info->x509);
      if (!der.empty()) out.push_back(std::move(der));
    }
  }
  // Frees the certificates along with their entries; out holds DER copies and is unaffected.
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  if (out.empty()) error = "no certificate in the PEM text";
  return out;
}

std::vector<Der> FromDer(std::span<const std::uint8_t> bytes, std::string &error) {
  std::vector<Der> out;
  const unsigned char *p = bytes.data();
  const unsigned char *end = bytes.data() + bytes.size();
  while (p < end) {
    const unsigned char *start = p;
    // On success d2i_X509 moves p just past the certificate, which is where the next round starts.
    X509 *certificate = d2i_X509(nullptr, &p, static_cast<long>(end - p));
    if (certificate == nullptr) {
      // One bad stretch rejects the whole file: a stray newline after an 800-byte certificate
      // fails in the second round, and the certificate already read is dropped.
      out.clear();
      error = start == bytes.data() ? "neither PEM nor a DER certificate"
                                    : "bytes after the DER certificates are no certificate";
      return out;
    }
    // Keeps the file's own bytes instead of encoding the certificate again.
    out.emplace_back(start, p);
    X509_free(certificate);
  }
  if (out.empty()) error = "empty file";
  return out;
}

void Put32(std::uint8_t *p, std::uint32_t value) { std::memcpy(p, &value, sizeof value); }

std::uint32_t Get32(const std::uint8_t *p) {
  std::uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

}  // namespace

std::vector<Der> ParseCertificates(std::span<const std::uint8_t> file_bytes, std::string &error) {
  error.clear();
  if (file_bytes.empty()) {
    error = "empty file";
    return {};
  }
  return LooksLikePem(file_bytes) ? FromPem(file_bytes, error) : FromDer(file_bytes, error);
}

std::vector<std::uint8_t> BuildSignatureLists(const std::vector<Der> &certificates, const EFI_GUID &owner) {
  std::vector<std::uint8_t> out;
  for (const Der &der : certificates) {
    // With a 1000-byte certificate, signature_size is 16 + 1000 = 1016 and list_size 28 + 1016 =
    // 1044, so the next list starts at byte 1044.
    const std::uint32_t signature_size = static_cast<std::uint32_t>(sizeof(EFI_GUID) + der.size());
    const std::uint32_t list_size = static_cast<std::uint32_t>(sizeof(EFI_SIGNATURE_LIST)) + signature_size;
    const std::size_t at = out.size();
    out.resize(at + list_size);
    // Taken after the resize, which may move the buffer.
    std::uint8_t *p = out.data() + at;
    std::memcpy(p + offsetof(EFI_SIGNATURE_LIST, SignatureType), &gEfiCertX509Guid, sizeof(EFI_GUID));
    Put32(p + offsetof(EFI_SIGNATURE_LIST, SignatureListSize), list_size);
    Put32(p + offsetof(EFI_SIGNATURE_LIST, SignatureHeaderSize), 0);
    Put32(p + offsetof(EFI_SIGNATURE_LIST, SignatureSize), signature_size);
    std::uint8_t *entry = p + sizeof(EFI_SIGNATURE_LIST);
    std::memcpy(entry + offsetof(EFI_SIGNATURE_DATA, SignatureOwner), &owner, sizeof(EFI_GUID));
    std::memcpy(entry + offsetof(EFI_SIGNATURE_DATA, SignatureData), der.data(), der.size());
  }
  return out;
}

bool CheckSignatureLists(std::span<const std::uint8_t> bytes, SignatureListSummary &summary, std::string &error) {
  summary = {};
  error.clear();
  if (bytes.empty()) {
    error = "empty signature list";
    return false;
  }
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t left = bytes.size() - at;
    // Captures by reference and counts from 1; summary.lists holds the lists already passed. After
    // a failure, summary still has the counts of those lists.
    auto where = [&] { return "list " + std::to_string(summary.lists + 1) + " at byte " + std::to_string(at); };
    if (left < sizeof(EFI_SIGNATURE_LIST)) {
      error = where() + ": header cut short";
      return false;
    }
    const std::uint8_t *p = bytes.data() + at;
    // The sizes are widened to 64 bits so that sums cannot wrap: a header size of 0xFFFFFFFF plus
    // 28 would be 27 in 32 bits and pass the check below.
    const std::uint64_t list_size = Get32(p + offsetof(EFI_SIGNATURE_LIST, SignatureListSize));
    const std::uint64_t header_size = Get32(p + offsetof(EFI_SIGNATURE_LIST, SignatureHeaderSize));
    const std::uint64_t signature_size = Get32(p + offsetof(EFI_SIGNATURE_LIST, SignatureSize));
    if (list_size > left) {
      error = where() + ": SignatureListSize runs past the end";
      return false;
    }
    // Keeps the subtraction for entries_bytes from going below zero, and makes list_size at least
    // 28, so the walk moves forward in every round.
    if (list_size < sizeof(EFI_SIGNATURE_LIST) + header_size) {
      error = where() + ": SignatureListSize below its headers";
      return false;
    }
    // Also rules out zero, by which the remainder below would divide.
    if (signature_size <= sizeof(EFI_GUID)) {
      error = where() + ": SignatureSize holds no data";
      return false;
    }
    const std::uint64_t entries_bytes = list_size - sizeof(EFI_SIGNATURE_LIST) - header_size;
    // A list without entries is refused too. For list_size 1044, no signature header and
    // signature_size 1016, the rest is 1016: one entry. A list_size of 1045 leaves a remainder of
    // 1 and fails.
    if (entries_bytes == 0 || entries_bytes % signature_size != 0) {
      error = where() + ": entries do not fill the list";
      return false;
    }
    const std::size_t entries = static_cast<std::size_t>(entries_bytes / signature_size);
    // SignatureType is the first field of the list, so p points straight at it.
    if (std::memcmp(p, &gEfiCertX509Guid, sizeof(EFI_GUID)) == 0) {
      summary.x509_certificates += entries;
    } else {
      summary.other_entries += entries;
    }
    ++summary.lists;
    at += static_cast<std::size_t>(list_size);
  }
  return true;
}

}  // namespace tessaro::fetch
