// GetModeData: the configuration of a configured instance.

#include "http/http_instance.h"
#include "http/http_protocol.h"

EFI_STATUS EFIAPI HttpGetModeData(EFI_HTTP_PROTOCOL *This, EFI_HTTP_CONFIG_DATA *HttpConfigData) {
  // Both access-point pointers share one place, so one test covers either.
  if (This == nullptr || HttpConfigData == nullptr || HttpConfigData->AccessPoint.IPv4Node == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HttpInstance *Instance = OwnInstanceOfHttp(This);
  if (Instance == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!InstanceStateAtLeast(Instance, HttpStateConfigured)) {
    return EFI_NOT_STARTED;
  }
  HttpConfigData->HttpVersion = Instance->HttpVersion;
  HttpConfigData->TimeOutMillisec = Instance->TimeOutMillisec;
  HttpConfigData->LocalAddressIsIPv6 = Instance->LocalAddressIsIPv6;
  // The caller supplies the access-point record; its pointer stays unchanged.
  if (Instance->LocalAddressIsIPv6) {
    *HttpConfigData->AccessPoint.IPv6Node = Instance->IPv6Node;
  } else {
    *HttpConfigData->AccessPoint.IPv4Node = Instance->IPv4Node;
  }
  return EFI_SUCCESS;
}
