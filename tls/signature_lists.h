#pragma once
// Checks of the EFI_SIGNATURE_LIST sequences that the CA-certificate
// variables hold. A variable is checked whole before any entry of it is
// used, so a malformed or foreign list anywhere passes no certificate at all.

#include "efi/efi_signature_list.h"

// Fixed part of a signature list.
constexpr UINT32 SignatureListFixedSize = sizeof(EFI_SIGNATURE_LIST);
// An entry is its owner GUID and at least one byte of certificate.
constexpr UINT32 SignatureEntryMinimumSize = sizeof(EFI_GUID) + 1;

// EFI_SUCCESS when Data holds one or more back-to-back X.509 signature lists
// with no list header, whole entries and at least one entry in all;
// EFI_UNSUPPORTED for a list of another signature type; EFI_INVALID_PARAMETER
// for anything else (an empty variable, a list that is short, overruns the
// data or leaves a remainder, a list header, entries too small or not
// dividing the list, no entry at all).
EFI_STATUS ValidateCertificateLists(const UINT8 *Data, UINTN Size);

// Calls Visit(Owner, Certificate, CertificateSize) for each entry of a
// validated sequence, in order, until it returns an error, which becomes
// the result; EFI_SUCCESS after the last entry.
template <typename Visitor>
EFI_STATUS ForEachCertificate(const UINT8 *Data, UINTN Size, Visitor &&Visit) {
  UINTN Remaining = Size;
  while (Remaining >= SignatureListFixedSize) {
    const auto *List = reinterpret_cast<const EFI_SIGNATURE_LIST *>(Data);
    UINT32 ListSize = List->SignatureListSize;
    if (Remaining < ListSize) {
      break;
    }
    UINT32 EntrySize = List->SignatureSize;
    UINT32 Entries = (ListSize - List->SignatureHeaderSize - SignatureListFixedSize) / EntrySize;
    const UINT8 *Entry = Data + SignatureListFixedSize + List->SignatureHeaderSize;
    for (UINT32 Index = 0; Index < Entries; ++Index, Entry += EntrySize) {
      EFI_STATUS Status = Visit(reinterpret_cast<const EFI_GUID *>(Entry), Entry + sizeof(EFI_GUID),
                                UINTN(EntrySize - sizeof(EFI_GUID)));
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    Data += ListSize;
    Remaining -= ListSize;
  }
  return EFI_SUCCESS;
}
