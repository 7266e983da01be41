// Poll: the EFI_HTTP_PROTOCOL operation that lets the platform's TCP make
// progress and delivers the transmit completions it caused.

#include "http/http_instance.h"
#include "http/driver_call.h"
#include "http/http_protocol.h"
#include "support/deferred_call.h"

namespace {

EFI_STATUS PollTcp(HttpInstance *Instance) {
  if (Instance->LocalAddressIsIPv6) {
    return Instance->Tcp6Interface->Poll(Instance->Tcp6Interface);
  }
  return Instance->Tcp4Interface->Poll(Instance->Tcp4Interface);
}

BOOLEAN HasTcpInterface(const HttpInstance *Instance) {
  return Instance->LocalAddressIsIPv6 ? Instance->Tcp6Interface != nullptr : Instance->Tcp4Interface != nullptr;
}

EFI_STATUS RunPoll(EFI_HTTP_PROTOCOL *This) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HttpInstance *Instance = OwnInstanceOfHttp(This);
  if (Instance == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Instance->State != HttpStateConnected || !HasTcpInterface(Instance)) {
    return EFI_NOT_STARTED;
  }
  EFI_STATUS Status = PollTcp(Instance);
  // Completions run before Poll returns, so a Request token whose bytes TCP
  // has just sent is signalled by this call.
  DeferredCallDispatch();
  return Status;
}

}  // namespace

EFI_STATUS EFIAPI HttpPoll(EFI_HTTP_PROTOCOL *This) {
  DriverCall Call = EnterDriverCall(OwnInstanceOfHttp(This));
  EFI_STATUS Status = RunPoll(This);
  LeaveDriverCall(Call);
  return Status;
}
