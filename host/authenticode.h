#pragma once
// The Authenticode view of a PE32+ file: the SHA-256 image hash that
// signatures and signature databases name an image by, and the signatures
// of its certificate table.
//
// The hash covers the file as the signer saw it: the headers without the
// checksum and without the certificate table's directory entry, then each
// section's raw data in file order, then whatever follows the sections up
// to the certificate table (the table itself is left out, so signing does
// not change the hash).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "efi/efi_types.h"

namespace tessaro::host {

struct AuthenticodeView {
  std::array<uint8_t, 32> Sha256{};
  // The PKCS#7 SignedData (DER) of each signature in the certificate table:
  // WIN_CERT_TYPE_PKCS_SIGNED_DATA entries, and WIN_CERT_TYPE_EFI_GUID ones
  // of EFI_CERT_TYPE_PKCS7_GUID. Spans into the file.
  std::vector<std::span<const uint8_t>> Signatures;
  // Certificate-table entries of another kind, which sign nothing here.
  size_t OtherEntries = 0;
};

// EFI_SUCCESS with *View filled, or EFI_LOAD_ERROR (and why) for a file
// whose headers, sections or certificate table are out of bounds.
EFI_STATUS ReadAuthenticode(std::span<const uint8_t> File, AuthenticodeView *View,
                            std::string *Why);

} // namespace tessaro::host
