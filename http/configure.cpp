// Configure: store the caller's settings and open the instance's TCP child,
// or, with no data, release everything and return to HttpStateIdle.

#include "http/http_instance.h"
#include "http/driver_call.h"
#include "http/http_protocol.h"

namespace {

// Only the two versions the protocol defines. The test is unsigned, so a
// value that is negative as a 32-bit number is refused too instead of being
// stored and reported back.
bool IsKnownHttpVersion(const EFI_HTTP_VERSION &Version) {
  return EnumBits(Version) < static_cast<UINT32>(HttpVersionUnsupported);
}

VOID StoreSettings(HttpInstance *Instance, const EFI_HTTP_CONFIG_DATA *Data) {
  Instance->HttpVersion = Data->HttpVersion;
  Instance->TimeOutMillisec = Data->TimeOutMillisec;
  Instance->LocalAddressIsIPv6 = Data->LocalAddressIsIPv6;
  if (Data->LocalAddressIsIPv6) {
    Instance->IPv6Node = *Data->AccessPoint.IPv6Node;
  } else {
    Instance->IPv4Node = *Data->AccessPoint.IPv4Node;
  }
}

EFI_STATUS RunConfigure(EFI_HTTP_PROTOCOL *This, EFI_HTTP_CONFIG_DATA *HttpConfigData) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (HttpConfigData != nullptr && HttpConfigData->AccessPoint.IPv4Node == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HttpInstance *Instance = OwnInstanceOfHttp(This);
  if (Instance == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  // No data unconfigures, in every state; on a fresh instance it releases nothing.
  if (HttpConfigData == nullptr) {
    // Called from a notify while an operation of the instance waits: that
    // operation still uses what the clean-up would release.
    if (Instance->ActiveCalls > 1) {
      return EFI_ACCESS_DENIED;
    }
    InstanceCleanup(Instance);
    Instance->State = HttpStateIdle;
    return EFI_SUCCESS;
  }

  if (!IsKnownHttpVersion(HttpConfigData->HttpVersion)) {
    return EFI_UNSUPPORTED;
  }
  if (Instance->State != HttpStateIdle) {
    return EFI_ALREADY_STARTED;
  }

  // The settings stay stored when the start fails; the next Configure
  // overwrites them, and GetModeData does not report them in HttpStateIdle.
  StoreSettings(Instance, HttpConfigData);
  EFI_STATUS Status = InstanceStart(Instance, Instance->LocalAddressIsIPv6);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Instance->State = HttpStateConfigured;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI HttpConfigure(EFI_HTTP_PROTOCOL *This, EFI_HTTP_CONFIG_DATA *HttpConfigData) {
  DriverCall Call = EnterDriverCall(OwnInstanceOfHttp(This));
  EFI_STATUS Status = RunConfigure(This, HttpConfigData);
  LeaveDriverCall(Call);
  return Status;
}
