// Cancel: the EFI_HTTP_PROTOCOL operation that stops what an instance waits
// for. A Request token is never cancelled at TCP: its bytes are sent and
// its token completes through the transmit completion as usual. What can be
// stopped is a response read waiting for a TLS record.

#include "http/http_instance.h"
#include "http/driver_call.h"
#include "http/http_protocol.h"

namespace {

// Context: the given token, or null for every outstanding one. A given
// token found stops the walk with EFI_ABORTED.
EFI_STATUS EFIAPI CancelWaitingToken(TokenMap *, TokenMapItem *Item, VOID *Context) {
  if (Context != nullptr && Item->Key != Context) {
    return EFI_SUCCESS;
  }
  return Context != nullptr ? EFI_ABORTED : EFI_SUCCESS;
}

// A response read waiting for a record ends with the status TCP gives the
// cancelled token, and the response worker completes its token.
VOID CancelTlsReceive(HttpInstance *Instance) {
  if (Instance->LocalAddressIsIPv6) {
    if (Instance->Tcp6Interface != nullptr) {
      Instance->Tcp6Interface->Cancel(Instance->Tcp6Interface, &Instance->TlsRxToken6.CompletionToken);
    }
  } else if (Instance->Tcp4Interface != nullptr) {
    Instance->Tcp4Interface->Cancel(Instance->Tcp4Interface, &Instance->TlsRxToken4.CompletionToken);
  }
}

EFI_STATUS RunCancel(EFI_HTTP_PROTOCOL *This, EFI_HTTP_TOKEN *Token) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HttpInstance *Instance = OwnInstanceOfHttp(This);
  if (Instance == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Instance->State != HttpStateConnected) {
    return EFI_NOT_STARTED;
  }
  if (TokenMapIterate(&Instance->RequestQueue, CancelWaitingToken, Token) == EFI_ABORTED) {
    return EFI_SUCCESS;
  }
  CancelTlsReceive(Instance);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI HttpCancel(EFI_HTTP_PROTOCOL *This, EFI_HTTP_TOKEN *Token) {
  DriverCall Call = EnterDriverCall(OwnInstanceOfHttp(This));
  EFI_STATUS Status = RunCancel(This, Token);
  LeaveDriverCall(Call);
  return Status;
}
