// TlsSetUpSession and TlsSetCipherList: the session settings of a new TLS
// child.

#include "http/http_instance.h"
#include "tls/pcd.h"
#include "tls/tls_session.h"

namespace {

EFI_STATUS SetSession(HttpInstance *Instance, EFI_TLS_SESSION_DATA_TYPE Type, VOID *Data, UINTN Size) {
  return Instance->TlsInterface->SetSessionData(Instance->TlsInterface, Type, Data, Size);
}

// The PCDs are read at every use, never cached: the platform may change them.
BOOLEAN PeerVerifyDisabled() { return ReadPlatformPcd8(PcdTlsNoPeerVerify) == 1; }
BOOLEAN HostVerifyDisabled() { return ReadPlatformPcd8(PcdTlsNoHostVerify) != 0; }

}  // namespace

EFI_STATUS TlsSetUpSession(HttpInstance *Instance) {
  Instance->TlsVerifyHost.HostName = Instance->ServerHostName;
  Instance->TlsConnectionEnd = EfiTlsClient;
  Instance->TlsVerifyMethod = EFI_TLS_VERIFY_PEER;
  Instance->TlsVerifyHost.Flags = EFI_TLS_VERIFY_FLAG_NO_WILDCARDS;
  if (PeerVerifyDisabled()) {
    Instance->TlsVerifyMethod = EFI_TLS_VERIFY_NONE;
  }
  Instance->TlsInitialSessionState = EfiTlsSessionNotStarted;

  EFI_STATUS Status = SetSession(Instance, EfiTlsConnectionEnd, &Instance->TlsConnectionEnd,
                                 sizeof(Instance->TlsConnectionEnd));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = SetSession(Instance, EfiTlsVerifyMethod, &Instance->TlsVerifyMethod, sizeof(Instance->TlsVerifyMethod));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!PeerVerifyDisabled() && !HostVerifyDisabled()) {
    // A verified session needs the name it verifies: without one the TLS
    // layer would accept any certificate its CAs signed.
    if (Instance->ServerHostName == nullptr || Instance->ServerHostName[0] == '\0') {
      return EFI_INVALID_PARAMETER;
    }
    Status = SetSession(Instance, EfiTlsVerifyHost, &Instance->TlsVerifyHost, sizeof(Instance->TlsVerifyHost));
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  Status = SetSession(Instance, EfiTlsSessionState, &Instance->TlsInitialSessionState,
                      sizeof(Instance->TlsInitialSessionState));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Without a cipher list variable the TLS layer keeps its own list.
  Status = TlsSetCipherList(Instance);
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    return Status;
  }
  Status = TlsSetCaCertificates(Instance);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = TlsCreateIoTokens(Instance);
  if (EFI_ERROR(Status)) {
    TlsCloseIoTokens(Instance);
  }
  return Status;
}

EFI_STATUS TlsSetCipherList(HttpInstance *Instance) {
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable(const_cast<CHAR16 *>(HttpTlsCipherListVariable),
                                       &gHttpTlsCipherListVariableGuid, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  // Each EFI_TLS_CIPHER is two bytes.
  if (Size % sizeof(EFI_TLS_CIPHER) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  PoolGuard<UINT8> Ciphers(static_cast<UINT8 *>(AllocatePoolBytes(Size)));
  if (Ciphers.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gRT->GetVariable(const_cast<CHAR16 *>(HttpTlsCipherListVariable), &gHttpTlsCipherListVariableGuid,
                            nullptr, &Size, Ciphers.Get());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return SetSession(Instance, EfiTlsCipherList, Ciphers.Get(), Size);
}
