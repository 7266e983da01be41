#pragma once
// The build-time settings of the CA-certificate allow-list: the vendor's
// download host, the two download URLs on it that trust the embedded
// certificates, and the owner whose embedded entries are kept. CMake passes
// TESSARO_VENDOR_DOWNLOAD_HOST and TESSARO_VENDOR_CERTIFICATE_OWNER to the
// driver library; only vendor_settings.cpp reads them.

#include "efi/efi_types.h"

// Number of allow-listed download URLs.
constexpr UINTN VendorAllowListLength = 2;

// The URLs after their "https://", compared exactly and case-sensitively.
extern const CHAR16 *const VendorAllowList[VendorAllowListLength];

// Owner of the "EmbeddedTlsCaCertificate" entries that are passed on;
// compared byte for byte with each entry's SignatureOwner.
extern const EFI_GUID VendorCertificateOwner;
