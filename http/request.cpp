// Request: the EFI_HTTP_PROTOCOL operation that sends one HTTPS request for
// a caller's token, or one further piece of a request body. The token
// completes later, when its bytes have been sent (finish_send.cpp).

#include "http/connection_end.h"
#include "http/http_protocol.h"
#include "http/driver_call.h"
#include "http/request_queue.h"
#include "http/request_send.h"
#include "http/request_server.h"
#include "http/request_url.h"
#include "support/deferred_call.h"

namespace {

BOOLEAN MethodTakesRequestData(const EFI_HTTP_METHOD &Method) {
  switch (EnumBits(Method)) {
    case HttpMethodGet:
    case HttpMethodPost:
    case HttpMethodPatch:
    case HttpMethodHead:
    case HttpMethodPut:
    case HttpMethodDelete:
      return TRUE;
    default:
      return FALSE;
  }
}

// Only methods whose request carries a body may send more of it later.
BOOLEAN MethodTakesBodyOnly(EFI_HTTP_METHOD Method) {
  return Method == HttpMethodPost || Method == HttpMethodPatch || Method == HttpMethodPut;
}

// The URL goes into UrlBuffer one byte per unit; a refused URL leaves the
// instance as it was, except that a larger buffer may have been installed.
EFI_STATUS AdmitUrl(HttpInstance *Instance, const CHAR16 *Url) {
  UINTN Length = 0;
  EFI_STATUS Status = MeasureCallerUrl(Url, &Length);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Length + 1 > HttpUrlBufferSize) {
    auto *Larger = static_cast<CHAR8 *>(AllocateZeroPoolBytes(Length + 1));
    if (Larger == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    FreePoolBytes(Instance->UrlBuffer);
    Instance->UrlBuffer = Larger;
  }
  // A URL that long is not copied: the empty buffer fails the scheme test.
  if (Length < UrlLengthLimit) {
    NarrowCallerUrl(Url, Length, Instance->UrlBuffer);
  }
  if (!UrlIsHttps(Instance->UrlBuffer)) {
    return EFI_ACCESS_DENIED;
  }
  Instance->HttpsActive = TRUE;
  return EFI_SUCCESS;
}

// A new connection to the call's server. The old connection ends first:
// whatever fails from here on, the instance has no connection and no server,
// and the next Request starts from scratch.
EFI_STATUS OpenAndSend(HttpInstance *Instance, RequestServer *Server, RequestSend *Send, BOOLEAN *Sent) {
  // A Response being read holds the connection: a Request from a notify
  // function inside it must not take the connection from under it.
  if (ResponseBeingRead(Instance)) {
    return EFI_NOT_READY;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if (InstanceStateAtLeast(Instance, HttpStateTransportSet) || Instance->TlsChild != nullptr ||
      Instance->ServerHostName != nullptr) {
    Status = EndConnection(Instance);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  Status = ResolveRequestServer(Instance, Server);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Ownership: the instance keeps the host name from here on.
  Instance->ServerHostName = Server->HostName;
  Server->HostName = nullptr;
  Instance->ServerPort = Server->Port;
  Send->NewConnection = TRUE;
  return SendOnConnection(Send, Sent);
}

EFI_STATUS ConnectAndSend(HttpInstance *Instance, EFI_HTTP_TOKEN *Token, RequestServer *Server, BOOLEAN *Sent) {
  RequestSend Send = {Instance, Token, Server->Parsed, FALSE};
  switch (ChooseConnection(Instance, Server)) {
    case ConnectionQueue:
      return QueueRequest(Instance, Token);
    case ConnectionReuse: {
      EFI_STATUS Status = SendOnConnection(&Send, Sent);
      // A send that failed on the reused connection (its server may have
      // closed it just now) goes once more on a new one when it may.
      if (!EFI_ERROR(Status) || !Instance->ConnectionSpoiled || !MethodIsIdempotent(Instance->Method)) {
        return Status;
      }
      break;
    }
    case ConnectionNew:
      break;
  }
  return OpenAndSend(Instance, Server, &Send, Sent);
}

EFI_STATUS SendWithRequestData(HttpInstance *Instance, EFI_HTTP_TOKEN *Token, BOOLEAN *Sent) {
  const CHAR16 *Url = Token->Message->Data.Request->Url;
  if (Url == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(TokenMapIterate(&Instance->RequestQueue, RefuseDuplicateToken, Token))) {
    return EFI_ACCESS_DENIED;
  }
  EFI_STATUS Status = AdmitUrl(Instance, Url);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  RequestServer Server = {};
  Status = ReadRequestServer(Instance, &Server);
  if (!EFI_ERROR(Status)) {
    Status = ConnectAndSend(Instance, Token, &Server, Sent);
  }
  ReleaseRequestServer(&Server);
  return Status;
}

// More body for the request sent last, on the connection as it is.
EFI_STATUS SendBodyOnly(HttpInstance *Instance, EFI_HTTP_TOKEN *Token, BOOLEAN *Sent) {
  const EFI_HTTP_MESSAGE *Message = Token->Message;
  if (!MethodTakesBodyOnly(Instance->Method) || !InstanceStateAtLeast(Instance, HttpStateTransportSet) ||
      Message->Body == nullptr || Message->BodyLength == 0) {
    return EFI_INVALID_PARAMETER;
  }
  RequestSend Send = {Instance, Token, nullptr, FALSE};
  return SendOnConnection(&Send, Sent);
}

EFI_STATUS RunRequest(EFI_HTTP_PROTOCOL *This, EFI_HTTP_TOKEN *Token) {
  if (This == nullptr || Token == nullptr || Token->Message == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HttpInstance *Instance = OwnInstanceOfHttp(This);
  if (Instance == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HTTP_REQUEST_DATA *Data = Token->Message->Data.Request;
  if (Data != nullptr) {
    if (!MethodTakesRequestData(Data->Method)) {
      return EFI_UNSUPPORTED;
    }
    Instance->Method = Data->Method;
  }
  if (!InstanceStateAtLeast(Instance, HttpStateConfigured)) {
    return EFI_NOT_STARTED;
  }

  // Completions that run inside this call's waits leave the queue alone;
  // what they held back goes out when the outermost Request ends.
  BOOLEAN Outermost = !Instance->RequestRunning;
  Instance->RequestRunning = TRUE;
  BOOLEAN Sent = FALSE;
  EFI_STATUS Status =
      Data != nullptr ? SendWithRequestData(Instance, Token, &Sent) : SendBodyOnly(Instance, Token, &Sent);
  if (Outermost) {
    Instance->RequestRunning = FALSE;
    // A connection spoiled while the call ran (a transmit completion that
    // failed) ends now that nothing of the call uses it.
    if (Instance->ConnectionSpoiled && !ResponseBeingRead(Instance)) {
      EndConnection(Instance);
    }
    SendQueuedRequests(Instance);
  }
  // The transmit completion may run now; it may also free a body-only wrap.
  if (Sent) {
    DeferredCallDispatch();
  }
  return Status;
}

}  // namespace

EFI_STATUS EFIAPI HttpRequest(EFI_HTTP_PROTOCOL *This, EFI_HTTP_TOKEN *Token) {
  DriverCall Call = EnterDriverCall(OwnInstanceOfHttp(This));
  EFI_STATUS Status = RunRequest(This, Token);
  LeaveDriverCall(Call);
  return Status;
}
