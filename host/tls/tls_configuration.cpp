// EFI_TLS_CONFIGURATION_PROTOCOL: the child's trusted CA certificates.
#include "host/enum_value.h"
#include "host/tls/tls_child.h"

namespace tessaro::host::tls {

EFI_STATUS EFIAPI TlsConfigurationSetData(EFI_TLS_CONFIGURATION_PROTOCOL *This, EFI_TLS_CONFIG_DATA_TYPE DataType,
                                          VOID *Data, UINTN DataSize) {
  TlsChild *child = TlsChild::FromConfiguration(This);
  if (child == nullptr || Data == nullptr || DataSize == 0) return EFI_INVALID_PARAMETER;
  switch (RawEnum(DataType)) {
    case EfiTlsConfigDataTypeCACertificate:
      return child->session().AddTrustedCertificate(ByteView(static_cast<const uint8_t *>(Data), DataSize));
    case EfiTlsConfigDataTypeHostPublicCert:
    case EfiTlsConfigDataTypeHostPrivateKey:
    case EfiTlsConfigDataTypeCertRevocationList:
    default:
      // The firmware's client sessions present no certificate of their own
      // and check no revocation lists.
      return EFI_UNSUPPORTED;
  }
}

EFI_STATUS EFIAPI TlsConfigurationGetData(EFI_TLS_CONFIGURATION_PROTOCOL *This, EFI_TLS_CONFIG_DATA_TYPE,
                                          VOID *Data, UINTN *DataSize) {
  TlsChild *child = TlsChild::FromConfiguration(This);
  if (child == nullptr || DataSize == nullptr || (Data == nullptr && *DataSize != 0)) return EFI_INVALID_PARAMETER;
  // Nothing configured here is read back: the trust anchors are the
  // caller's own variables to begin with.
  return EFI_UNSUPPORTED;
}

}  // namespace tessaro::host::tls
