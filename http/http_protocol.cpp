// The function table of every instance's EFI_HTTP_PROTOCOL.

#include "http/http_protocol.h"

#include "http/http_instance.h"

// Filled by position, so the order must follow EFI_HTTP_PROTOCOL's members; OwnInstanceOfHttp
// compares against the same six functions and must change with them.
const EFI_HTTP_PROTOCOL HttpProtocolTemplate = {
    HttpGetModeData, HttpConfigure, HttpRequest, HttpCancel, HttpResponse, HttpPoll,
};

HttpInstance *OwnInstanceOfHttp(EFI_HTTP_PROTOCOL *Http) {
  if (Http == nullptr || Http->GetModeData != HttpGetModeData || Http->Configure != HttpConfigure ||
      Http->Request != HttpRequest || Http->Cancel != HttpCancel || Http->Response != HttpResponse ||
      Http->Poll != HttpPoll) {
    return nullptr;
  }
  HttpInstance *Instance = InstanceOfHttp(Http);
  // RetireInstance zeroes the signature before the record is freed, so a retired instance yields
  // null here.
  return Instance->Signature == HttpInstanceSignature ? Instance : nullptr;
}
