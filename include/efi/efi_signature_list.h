// UEFI signature list and signature data (packed), the X.509 certificate type GUID and the TLS CA-certificate variable vendor GUID.
#pragma once

#include "efi_types.h"

// SignatureType of a list whose entries each hold one DER-encoded X.509 certificate.
#define EFI_CERT_X509_GUID { 0xA5C059A1, 0x94E4, 0x4AA7, { 0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72 } }

// Vendor GUID of the "TlsCaCertificate" and "EmbeddedTlsCaCertificate" variables. Not defined by the UEFI
// specification: it is the GUID under which firmware keeps its TLS CA-certificate variables.
#define EFI_TLS_CA_CERTIFICATE_GUID { 0xFD2340D0, 0x3DAB, 0x4349, { 0xA6, 0xC7, 0x3B, 0x4F, 0x12, 0xB4, 0x8E, 0xAE } }

#pragma pack(push, 1)

// One entry of a signature list: owner GUID followed by SignatureSize - 16 bytes of data.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wc99-extensions"
#endif
typedef struct {
  EFI_GUID SignatureOwner;
  __extension__ UINT8 SignatureData[]; // flexible array: SignatureSize - 16 bytes
} EFI_SIGNATURE_DATA;
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

// Header of a signature list, followed by SignatureHeaderSize bytes of header and then
// (SignatureListSize - 28 - SignatureHeaderSize) / SignatureSize entries of EFI_SIGNATURE_DATA.
typedef struct {
  EFI_GUID SignatureType;
  UINT32 SignatureListSize;
  UINT32 SignatureHeaderSize;
  UINT32 SignatureSize;
} EFI_SIGNATURE_LIST;

#pragma pack(pop)

EFI_STATIC_ASSERT(sizeof(EFI_SIGNATURE_DATA) == 16);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_SIGNATURE_DATA) == 1);
EFI_STATIC_ASSERT(offsetof(EFI_SIGNATURE_DATA, SignatureOwner) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_SIGNATURE_DATA, SignatureData) == 16);

EFI_STATIC_ASSERT(sizeof(EFI_SIGNATURE_LIST) == 28);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_SIGNATURE_LIST) == 1);
EFI_STATIC_ASSERT(offsetof(EFI_SIGNATURE_LIST, SignatureType) == 0);
EFI_STATIC_ASSERT(offsetof(EFI_SIGNATURE_LIST, SignatureListSize) == 16);
EFI_STATIC_ASSERT(offsetof(EFI_SIGNATURE_LIST, SignatureHeaderSize) == 20);
EFI_STATIC_ASSERT(offsetof(EFI_SIGNATURE_LIST, SignatureSize) == 24);

#ifdef __cplusplus
inline EFI_GUID gEfiCertX509Guid = EFI_CERT_X509_GUID;
inline EFI_GUID gEfiTlsCaCertificateGuid = EFI_TLS_CA_CERTIFICATE_GUID;
#endif
