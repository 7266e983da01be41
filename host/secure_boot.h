#pragma once
// Secure Boot as LoadImage applies it. The platform enforces it when "db"
// (under EFI_IMAGE_SECURITY_DATABASE_GUID) holds at least one signature
// list and "SetupMode" (under EFI_GLOBAL_VARIABLE) is 0, user mode. Then an
// image is allowed when
//   - its Authenticode SHA-256 is not in dbx, and
//   - a signature of its certificate table (PKCS#7 SignedData over the
//     image hash) verifies up to an X.509 certificate of db, with no
//     certificate of its chain in dbx (as an X.509 entry, or the SHA-256 of
//     its to-be-signed part), or else its image hash is in db.
// Certificate validity times are not checked: firmware has no trusted
// clock, and a signed image must not stop booting when its certificate
// expires. Anything else is EFI_SECURITY_VIOLATION with the reason.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "efi/efi_types.h"

namespace tessaro::host {

class Variables;

class SecureBoot {
public:
  explicit SecureBoot(const Variables &Store) : Store(Store) {}

  // Whether LoadImage verifies images now (read from the variables each time).
  bool Enforced() const;
  // EFI_SUCCESS when not enforced or the image is allowed (*Why then says on
  // what grounds, when enforced); EFI_SECURITY_VIOLATION and why otherwise.
  EFI_STATUS Verify(std::span<const uint8_t> File, std::string *Why) const;

private:
  const Variables &Store;
};

// What a platform owner's enrollment leaves: db (and dbx when not empty)
// as given, "SetupMode" 0 and "SecureBoot" 1.
void EnrollSecureBoot(Variables &Store, std::span<const uint8_t> Db, std::span<const uint8_t> Dbx);

// One entry of a signature database: the list's SignatureType and the
// entry's data (after its owner GUID).
struct SignatureEntry {
  EFI_GUID Type;
  std::span<const uint8_t> Data;
};
// The entries of a sequence of EFI_SIGNATURE_LISTs; false when the lists
// are malformed (sizes that do not add up), with what was read before.
bool ReadSignatureLists(std::span<const uint8_t> Lists, std::vector<SignatureEntry> *Entries);

} // namespace tessaro::host
