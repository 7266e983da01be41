// TlsSetCaCertificates: which CA certificates the TLS child trusts.

#include "http/http_instance.h"
#include "tls/console_print.h"
#include "tls/pcd.h"
#include "tls/signature_lists.h"
#include "tls/tls_session.h"
#include "tls/vendor_settings.h"

namespace {

// Length of the "https://" prefix, which the allow-list comparison skips.
constexpr UINTN SchemePrefixLength = 8;

BOOLEAN Ucs2Equal(const CHAR16 *A, const CHAR16 *B) {
  while (*A != 0 && *A == *B) {
    ++A;
    ++B;
  }
  return *A == *B;
}

// TRUE when the request URL, after its scheme prefix, is one of the vendor
// download URLs exactly. A URL that cannot be widened for the comparison
// (no pool room) is treated as any other URL.
BOOLEAN IsVendorDownloadUrl(const CHAR8 *Url) {
  if (Url == nullptr || Url[0] == '\0') {
    return FALSE;
  }
  UINTN Length = AsciiLength(Url);
  UINTN Bytes = 0;
  if (!MultiplySizes(Length + 1, sizeof(CHAR16), &Bytes)) {
    return FALSE;
  }
  auto *Wide = static_cast<CHAR16 *>(AllocatePoolBytes(Bytes));
  if (Wide == nullptr) {
    return FALSE;
  }
  for (UINTN Index = 0; Index <= Length; ++Index) {
    Wide[Index] = static_cast<UINT8>(Url[Index]);
  }
  BOOLEAN Match = FALSE;
  if (Length >= SchemePrefixLength) {
    for (const CHAR16 *Allowed : VendorAllowList) {
      Match = Match || Ucs2Equal(Wide + SchemePrefixLength, Allowed);
    }
  }
  FreePoolBytes(Wide);
  return Match;
}

}  // namespace

EFI_STATUS TlsSetCaCertificates(HttpInstance *Instance) {
  BOOLEAN Embedded = IsVendorDownloadUrl(Instance->UrlBuffer);
  ConsolePrint(Embedded ? EmbeddedCaSelectedMessage : UserCaSelectedMessage);
  CHAR16 *Name = const_cast<CHAR16 *>(Embedded ? EmbeddedCaCertificateVariable : UserCaCertificateVariable);

  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable(Name, &gEfiTlsCaCertificateGuid, nullptr, &Size, nullptr);
  if (Status != EFI_SUCCESS && Status != EFI_BUFFER_TOO_SMALL) {
    // Without peer verification there is nothing a CA certificate would do.
    return ReadPlatformPcd8(PcdTlsNoPeerVerify) == 1 ? EFI_SUCCESS : Status;
  }
  PoolGuard<UINT8> Content(static_cast<UINT8 *>(AllocatePoolBytes(Size != 0 ? Size : 1)));
  if (Content.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gRT->GetVariable(Name, &gEfiTlsCaCertificateGuid, nullptr, &Size, Content.Get());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = ValidateCertificateLists(Content.Get(), Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  UINTN Passed = 0;
  EFI_TLS_CONFIGURATION_PROTOCOL *Configuration = Instance->TlsConfigInterface;
  Status = ForEachCertificate(Content.Get(), Size,
                              [&](const EFI_GUID *Owner, const UINT8 *Certificate, UINTN CertificateSize) {
                                if (Embedded && CompareBytes(Owner, &VendorCertificateOwner, sizeof(EFI_GUID)) != 0) {
                                  return EFI_SUCCESS;
                                }
                                ++Passed;
                                return Configuration->SetData(Configuration, EfiTlsConfigDataTypeCACertificate,
                                                              const_cast<UINT8 *>(Certificate), CertificateSize);
                              });
  // An embedded list with no entry of the vendor's owner trusts nothing.
  if (!EFI_ERROR(Status) && Passed == 0) {
    Status = EFI_INVALID_PARAMETER;
  }
  return Status;
}
