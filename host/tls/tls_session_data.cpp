// EFI_TLS_PROTOCOL.SetSessionData and GetSessionData: the typed buffers of the
// UEFI specification in and out of the child's session.
#include <cstring>
#include <string>

#include "host/enum_value.h"
#include "host/tls/tls_child.h"

namespace tessaro::host::tls {
namespace {

template <typename T>
T Read(const VOID *data) {
  T value;
  std::memcpy(&value, data, sizeof value);  // the caller's buffer need not be aligned
  return value;
}

EFI_STATUS SetData(TlsSession &session, uint32_t type, const VOID *data, UINTN size) {
  switch (type) {
    case EfiTlsVersion:
      if (size != sizeof(EFI_TLS_VERSION)) return EFI_INVALID_PARAMETER;
      return session.SetVersion(Read<EFI_TLS_VERSION>(data));
    case EfiTlsConnectionEnd:
      if (size != sizeof(UINT32)) return EFI_INVALID_PARAMETER;
      return session.SetConnectionEnd(Read<UINT32>(data));
    case EfiTlsCipherList:
      if (size % sizeof(EFI_TLS_CIPHER) != 0) return EFI_INVALID_PARAMETER;
      return session.SetCipherList(
          std::span<const EFI_TLS_CIPHER>(static_cast<const EFI_TLS_CIPHER *>(data), size / sizeof(EFI_TLS_CIPHER)));
    case EfiTlsVerifyMethod:
      if (size != sizeof(EFI_TLS_VERIFY)) return EFI_INVALID_PARAMETER;
      return session.SetVerifyMethod(Read<EFI_TLS_VERIFY>(data));
    case EfiTlsVerifyHost: {
      // Packed: the flags, then the host-name pointer at offset 4.
      if (size != sizeof(EFI_TLS_VERIFY_HOST)) return EFI_INVALID_PARAMETER;
      const auto host = Read<EFI_TLS_VERIFY_HOST>(data);
      return session.SetVerifyHost(host.Flags, host.HostName);
    }
    case EfiTlsSessionState:
      if (size != sizeof(UINT32)) return EFI_INVALID_PARAMETER;
      return session.SetState(Read<UINT32>(data));
    case EfiTlsClientRandom:
    case EfiTlsServerRandom:
    case EfiTlsKeyMaterial:
      // Chosen by the handshake, never by the caller.
      return EFI_ACCESS_DENIED;
    case EfiTlsCompressionMethod:
    case EfiTlsExtensionData:
    case EfiTlsSessionID:
    default:
      return EFI_UNSUPPORTED;
  }
}

// Copies `value` out under the UEFI size rule: EFI_BUFFER_TOO_SMALL with the
// size needed when it does not fit.
template <typename T>
EFI_STATUS Give(const T &value, VOID *data, UINTN *size) {
  const UINTN needed = sizeof value;
  const bool fits = *size >= needed;
  *size = needed;
  if (!fits) return EFI_BUFFER_TOO_SMALL;
  std::memcpy(data, &value, needed);
  return EFI_SUCCESS;
}

template <typename T>
EFI_STATUS GiveIfKnown(const std::optional<T> &value, VOID *data, UINTN *size) {
  return value ? Give(*value, data, size) : EFI_NOT_READY;
}

EFI_STATUS GetData(TlsSession &session, uint32_t type, VOID *data, UINTN *size) {
  switch (type) {
    case EfiTlsVersion:
      return GiveIfKnown(session.NegotiatedVersion(), data, size);
    case EfiTlsConnectionEnd:
      return Give(static_cast<UINT32>(session.connection_end()), data, size);
    case EfiTlsCipherList:
      return GiveIfKnown(session.NegotiatedCipher(), data, size);
    case EfiTlsCompressionMethod:
      return Give(EFI_TLS_COMPRESSION{0}, data, size);  // the null method: nothing is ever compressed
    case EfiTlsVerifyMethod:
      return Give(session.verify_method(), data, size);
    case EfiTlsSessionID:
      return GiveIfKnown(session.SessionId(), data, size);
    case EfiTlsSessionState:
      return Give(static_cast<UINT32>(session.state()), data, size);
    case EfiTlsClientRandom:
      return GiveIfKnown(session.ClientRandom(), data, size);
    case EfiTlsServerRandom:
      return GiveIfKnown(session.ServerRandom(), data, size);
    case EfiTlsVerifyHost: {
      if (session.host_name().empty()) return EFI_NOT_FOUND;
      // The name stays the session's; it lives until the next SetSessionData
      // of the host or the end of the child.
      EFI_TLS_VERIFY_HOST host{session.host_flags(), const_cast<CHAR8 *>(session.host_name().c_str())};
      return Give(host, data, size);
    }
    case EfiTlsKeyMaterial:
      // No raw secrets through the protocol: the host's key log is the one
      // controlled way out for them.
    case EfiTlsExtensionData:
    default:
      return EFI_UNSUPPORTED;
  }
}

}  // namespace

EFI_STATUS EFIAPI TlsSetSessionData(EFI_TLS_PROTOCOL *This, EFI_TLS_SESSION_DATA_TYPE DataType, VOID *Data,
                                    UINTN DataSize) {
  TlsChild *child = TlsChild::FromTls(This);
  if (child == nullptr || Data == nullptr || DataSize == 0) return EFI_INVALID_PARAMETER;
  return SetData(child->session(), RawEnum(DataType), Data, DataSize);
}

EFI_STATUS EFIAPI TlsGetSessionData(EFI_TLS_PROTOCOL *This, EFI_TLS_SESSION_DATA_TYPE DataType, VOID *Data,
                                    UINTN *DataSize) {
  TlsChild *child = TlsChild::FromTls(This);
  if (child == nullptr || DataSize == nullptr || (Data == nullptr && *DataSize != 0)) return EFI_INVALID_PARAMETER;
  return GetData(child->session(), RawEnum(DataType), Data, DataSize);
}

}  // namespace tessaro::host::tls
