// Image authentication: the WIN_CERTIFICATE entries of a PE image's certificate table, the vendor GUID of the
// "db" and "dbx" signature databases, the signature types they hold, and the variable names that say whether a
// platform enforces image verification.
#pragma once

#include "efi_signature_list.h"

// Vendor GUID of the "db" (allowed) and "dbx" (forbidden) signature databases. Under EFI_GLOBAL_VARIABLE,
// "SetupMode" (one byte) is 1 while no platform key is enrolled and 0 in user mode, and "SecureBoot" is 1
// when the platform enforces image verification. (Variable names are UCS-2; they are spelled where used.)
#define EFI_IMAGE_SECURITY_DATABASE_GUID { 0xD719B2CB, 0x3D3A, 0x4596, { 0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F } }

// SignatureType of a list whose entries each hold a 32-byte SHA-256 digest (for images: the Authenticode hash).
#define EFI_CERT_SHA256_GUID { 0xC1C41626, 0x504C, 0x4092, { 0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28 } }
// SignatureType of a list whose entries each hold EFI_CERT_X509_SHA256: the SHA-256 digest of a certificate's
// to-be-signed part and the time from which it is revoked.
#define EFI_CERT_X509_SHA256_GUID { 0x3BD2A492, 0x96C0, 0x4079, { 0xB4, 0x20, 0xFC, 0xF9, 0x8E, 0xF1, 0x03, 0xED } }
// CertType of a WIN_CERTIFICATE_UEFI_GUID whose CertData is a PKCS#7 SignedData.
#define EFI_CERT_TYPE_PKCS7_GUID { 0x4AAFD29D, 0x68DF, 0x49EE, { 0x8A, 0xA9, 0x34, 0x7D, 0x37, 0x56, 0x65, 0xA7 } }

#define WIN_CERT_REVISION_1_0 0x0100
#define WIN_CERT_REVISION_2_0 0x0200
#define WIN_CERT_TYPE_PKCS_SIGNED_DATA 0x0002 // bCertificate is a DER PKCS#7 SignedData (Authenticode)
#define WIN_CERT_TYPE_EFI_PKCS115 0x0EF0
#define WIN_CERT_TYPE_EFI_GUID 0x0EF1

typedef UINT8 EFI_SHA256_HASH[32];

#pragma pack(push, 1)
typedef struct {
  EFI_SHA256_HASH ToBeSignedHash;
  EFI_TIME TimeOfRevocation;
} EFI_CERT_X509_SHA256;
#pragma pack(pop)

// One entry of the certificate table; entries follow each other at 8-byte boundaries.
typedef struct {
  UINT32 dwLength; // the whole entry, this header included
  UINT16 wRevision;
  UINT16 wCertificateType;
  // followed by dwLength - 8 bytes of bCertificate
} WIN_CERTIFICATE;

typedef struct {
  WIN_CERTIFICATE Hdr;
  EFI_GUID CertType;
  // followed by Hdr.dwLength - 24 bytes of CertData
} WIN_CERTIFICATE_UEFI_GUID;

EFI_STATIC_ASSERT(sizeof(EFI_SHA256_HASH) == 32);
EFI_STATIC_ASSERT(sizeof(EFI_CERT_X509_SHA256) == 48);
EFI_STATIC_ASSERT(EFI_ALIGNOF(EFI_CERT_X509_SHA256) == 1);
EFI_STATIC_ASSERT(offsetof(EFI_CERT_X509_SHA256, TimeOfRevocation) == 32);

EFI_STATIC_ASSERT(sizeof(WIN_CERTIFICATE) == 8);
EFI_STATIC_ASSERT(EFI_ALIGNOF(WIN_CERTIFICATE) == 4);
EFI_STATIC_ASSERT(offsetof(WIN_CERTIFICATE, dwLength) == 0);
EFI_STATIC_ASSERT(offsetof(WIN_CERTIFICATE, wRevision) == 4);
EFI_STATIC_ASSERT(offsetof(WIN_CERTIFICATE, wCertificateType) == 6);

EFI_STATIC_ASSERT(sizeof(WIN_CERTIFICATE_UEFI_GUID) == 24);
EFI_STATIC_ASSERT(offsetof(WIN_CERTIFICATE_UEFI_GUID, CertType) == 8);

#ifdef __cplusplus
inline EFI_GUID gEfiImageSecurityDatabaseGuid = EFI_IMAGE_SECURITY_DATABASE_GUID;
inline EFI_GUID gEfiCertSha256Guid = EFI_CERT_SHA256_GUID;
inline EFI_GUID gEfiCertX509Sha256Guid = EFI_CERT_X509_SHA256_GUID;
inline EFI_GUID gEfiCertTypePkcs7Guid = EFI_CERT_TYPE_PKCS7_GUID;
#endif
