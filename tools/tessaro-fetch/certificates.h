// Certificate enrollment: the CA certificates of --cacert (PEM or DER, one or
// more per file) as the EFI_SIGNATURE_LIST sequence that variable
// "TlsCaCertificate" holds, and the check of a ready-made list (--ca-siglist).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "efi/efi_types.h"

namespace tessaro::fetch {

using Der = std::vector<std::uint8_t>;

// Owner GUID of the entries tessaro-fetch writes.
extern const EFI_GUID kFetchCertificateOwner;

// Every X.509 certificate in `file_bytes`: PEM ("-----BEGIN CERTIFICATE-----"
// blocks; other PEM blocks such as keys are skipped) or DER (one or several
// certificates back to back). Empty, with `error` set, when the bytes hold
// no certificate or anything that is neither.
std::vector<Der> ParseCertificates(std::span<const std::uint8_t> file_bytes, std::string &error);

// One EFI_SIGNATURE_LIST per certificate (entries of a list share one size,
// and certificates differ in size), SignatureType EFI_CERT_X509_GUID, no
// signature header, one EFI_SIGNATURE_DATA of `owner` and the DER bytes.
std::vector<std::uint8_t> BuildSignatureLists(const std::vector<Der> &certificates,
                                              const EFI_GUID &owner = kFetchCertificateOwner);

struct SignatureListSummary {
  std::size_t lists = 0;
  std::size_t x509_certificates = 0;  // entries of EFI_CERT_X509_GUID lists
  std::size_t other_entries = 0;      // entries of any other signature type
};

// Walks a sequence of signature lists. False, with `error` set, when a
// header is cut short, a size is inconsistent (list size below its header
// and signature header, entries that do not divide the rest, a signature
// size below the owner GUID) or a list runs past the end.
bool CheckSignatureLists(std::span<const std::uint8_t> bytes, SignatureListSummary &summary, std::string &error);

}  // namespace tessaro::fetch
