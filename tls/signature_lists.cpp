// Validation of the signature lists of a CA-certificate variable.

#include "tls/signature_lists.h"

#include "support/base.h"

EFI_STATUS ValidateCertificateLists(const UINT8 *Data, UINTN Size) {
  // Sizes in a signature list are 32-bit; a variable beyond that range could
  // not be described by them.
  if (Size == 0 || Size > 0xFFFFFFFFu) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Remaining = UINT32(Size);
  UINT64 EntryCount = 0;
  while (Remaining != 0) {
    if (Remaining < SignatureListFixedSize) {
      return EFI_INVALID_PARAMETER;
    }
    EFI_SIGNATURE_LIST List;
    CopyBytes(&List, Data, sizeof(List));
    if (List.SignatureListSize < SignatureListFixedSize || List.SignatureListSize > Remaining) {
      return EFI_INVALID_PARAMETER;
    }
    if (!GuidEqual(&List.SignatureType, &gEfiCertX509Guid)) {
      return EFI_UNSUPPORTED;
    }
    UINT32 Body = List.SignatureListSize - SignatureListFixedSize;
    if (List.SignatureHeaderSize != 0 || List.SignatureSize < SignatureEntryMinimumSize ||
        Body % List.SignatureSize != 0) {
      return EFI_INVALID_PARAMETER;
    }
    EntryCount += Body / List.SignatureSize;
    Data += List.SignatureListSize;
    Remaining -= List.SignatureListSize;
  }
  return EntryCount == 0 ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}
