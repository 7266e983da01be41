// TlsMakeChild: a TLS child with its two protocols.

#include "http/http_instance.h"
#include "support/base.h"
#include "tls/tls_session.h"

// Creates a TLS child handle through the platform's service binding and hands back the two
// protocols opened on it; the destroy routine later returns that child to the same binding. A null
// result means failure, and *ServiceBinding may still be set then. *Tls and *TlsConfiguration are
// left unwritten when no child was created.
EFI_HANDLE TlsMakeChild(EFI_HANDLE Agent, EFI_SERVICE_BINDING_PROTOCOL **ServiceBinding,
                        EFI_TLS_PROTOCOL **Tls, EFI_TLS_CONFIGURATION_PROTOCOL **TlsConfiguration) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiTlsServiceBindingProtocolGuid, nullptr, &Interface))) {
    Interface = nullptr;
  }
  *ServiceBinding = static_cast<EFI_SERVICE_BINDING_PROTOCOL *>(Interface);
  if (*ServiceBinding == nullptr) {
    return nullptr;
  }

  // A null handle on input makes CreateChild allocate a new one instead of adding the protocol to
  // an existing handle.
  EFI_HANDLE Child = nullptr;
  if (EFI_ERROR((*ServiceBinding)->CreateChild(*ServiceBinding, &Child))) {
    return nullptr;
  }

  // Both protocols are opened GET_PROTOCOL with the child as its own
  // controller: they need no closing when the child goes.
  VOID *TlsInterface = nullptr;
  VOID *ConfigurationInterface = nullptr;
  EFI_STATUS TlsStatus = gBS->OpenProtocol(Child, &gEfiTlsProtocolGuid, &TlsInterface, Agent, Child,
                                           EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  EFI_STATUS ConfigurationStatus =
      gBS->OpenProtocol(Child, &gEfiTlsConfigurationProtocolGuid, &ConfigurationInterface, Agent, Child,
                        EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  *Tls = static_cast<EFI_TLS_PROTOCOL *>(TlsInterface);
  *TlsConfiguration = static_cast<EFI_TLS_CONFIGURATION_PROTOCOL *>(ConfigurationInterface);
  // One protocol without the other is no use, so either failure destroys the child and clears both
  // pointers, which would otherwise dangle.
  if (EFI_ERROR(TlsStatus) || EFI_ERROR(ConfigurationStatus)) {
    (*ServiceBinding)->DestroyChild(*ServiceBinding, Child);
    *Tls = nullptr;
    *TlsConfiguration = nullptr;
    return nullptr;
  }
  return Child;
}

// Clearing TlsChild makes a repeated call skip DestroyChild; TlsServiceBinding is kept.
VOID TlsDestroyChild(HttpInstance *Instance) {
  if (Instance->TlsServiceBinding != nullptr && Instance->TlsChild != nullptr) {
    Instance->TlsServiceBinding->DestroyChild(Instance->TlsServiceBinding, Instance->TlsChild);
  }
  Instance->TlsChild = nullptr;
  Instance->TlsInterface = nullptr;
  Instance->TlsConfigInterface = nullptr;
  Instance->TlsState = EfiTlsSessionNotStarted;
}
