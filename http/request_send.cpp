// SendOnConnection and OpenNewConnection: from the wrap to the bytes handed
// to TCP, over a connection opened for the call when it needs one.

#include "http/request_send.h"

#include "http/connection_end.h"
#include "http/request_queue.h"
#include "http/request_resend.h"
#include "http/request_url.h"
#include "http/response.h"
#include "http/token_completion.h"
#include "message/request_builder.h"
#include "tcp/tcp_connection.h"
#include "tcp/tcp_events.h"
#include "tls/tls_session.h"

namespace {

// A TLS child of the connection's own, set up for the server it serves.
EFI_STATUS SetUpTlsChild(HttpInstance *Instance) {
  HttpService *Service = Instance->Service;
  EFI_HANDLE Agent = Instance->LocalAddressIsIPv6 ? Service->Ip6BindingHandle : Service->Ip4BindingHandle;
  Instance->TlsChild =
      TlsMakeChild(Agent, &Instance->TlsServiceBinding, &Instance->TlsInterface, &Instance->TlsConfigInterface);
  if (Instance->TlsChild == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  return TlsSetUpSession(Instance);
}

// The request form's target is cut from the parse result; the body-only
// form has none.
EFI_STATUS BuildBytes(const RequestSend *Send, CHAR8 **Bytes, UINTN *Length) {
  CHAR8 *Target = nullptr;
  if (Send->Parsed != nullptr) {
    EFI_STATUS Status = MakeOriginTarget(Send->Instance->UrlBuffer, Send->Parsed, &Target);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  EFI_STATUS Status = BuildRequestMessage(Send->Token->Message, Target, Bytes, Length);
  FreePoolBytes(Target);
  // A builder that succeeds without bytes has nothing to send: a failure of
  // the platform's header builder, not a request on its way.
  if (!EFI_ERROR(Status) && (*Bytes == nullptr || *Length == 0)) {
    FreePoolBytes(*Bytes);
    *Bytes = nullptr;
    Status = EFI_DEVICE_ERROR;
  }
  return Status;
}

VOID RemoveQueuedWrap(HttpInstance *Instance, HttpTokenWrap *Wrap) {
  TokenMapItem *Item = TokenMapFind(&Instance->RequestQueue, Wrap->CallerToken);
  if (Item != nullptr && Item->Value == Wrap) {
    TokenMapRemove(&Instance->RequestQueue, Item);
  }
}

// *Tried turns TRUE once the bytes have been handed to the send: from then
// on a failure leaves the stream out of step.
EFI_STATUS TransmitRequest(const RequestSend *Send, HttpTokenWrap *Wrap, BOOLEAN *Tried) {
  HttpInstance *Instance = Send->Instance;
  BOOLEAN Queued = Send->Parsed != nullptr;
  CHAR8 *Bytes = nullptr;
  UINTN Length = 0;
  EFI_STATUS Status = BuildBytes(Send, &Bytes, &Length);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Queued) {
    Status = TokenMapInsert(&Instance->RequestQueue, Send->Token, Wrap);
  }
  if (!EFI_ERROR(Status)) {
    Wrap->SendStarted = TRUE;
    Status = SendRequestBytes(Instance, Wrap, reinterpret_cast<const UINT8 *>(Bytes), Length);
    // Refused for its size, the request left nothing behind.
    *Tried = Status != EFI_BAD_BUFFER_SIZE;
    if (EFI_ERROR(Status) && Queued) {
      RemoveQueuedWrap(Instance, Wrap);
    }
  }
  // Only a request on a connection that carried others can meet a server
  // that closed it meanwhile; more body for a request makes its copy stale.
  if (!EFI_ERROR(Status)) {
    if (Queued && !Send->NewConnection && MethodIsIdempotent(Wrap->Method)) {
      KeepResendCopy(Instance, Send->Token, reinterpret_cast<const UINT8 *>(Bytes), Length);
    } else {
      ForgetResendCopy(Instance);
    }
  }
  // The send encrypted the bytes into records of its own.
  FreePoolBytes(Bytes);
  return Status;
}

}  // namespace

BOOLEAN MethodIsIdempotent(EFI_HTTP_METHOD Method) {
  return Method == HttpMethodGet || Method == HttpMethodHead || Method == HttpMethodPut ||
         Method == HttpMethodDelete;
}

EFI_STATUS OpenNewConnection(HttpInstance *Instance, HttpTokenWrap *Wrap) {
  BOOLEAN Ipv6 = Instance->LocalAddressIsIPv6;
  EFI_STATUS Status = SetUpTlsChild(Instance);
  if (!EFI_ERROR(Status)) {
    Status = Ipv6 ? ApplyTcp6Settings(Instance, Wrap) : ApplyTcp4Settings(Instance, Wrap);
  }
  if (!EFI_ERROR(Status)) {
    Status = Ipv6 ? OpenTcp6Connection(Instance) : OpenTcp4Connection(Instance);
  }
  if (EFI_ERROR(Status)) {
    EndConnection(Instance);
  }
  return Status;
}

EFI_STATUS SendOnConnection(const RequestSend *Send, BOOLEAN *Sent) {
  HttpInstance *Instance = Send->Instance;
  // Ownership: the wrap is the call's until the send succeeds; then the
  // queue holds it (request form) or its transmit completion frees it
  // (body-only form).
  auto *Wrap = AllocateZeroRecord<HttpTokenWrap>();
  if (Wrap == nullptr) {
    if (Send->NewConnection) {
      EndConnection(Instance);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  Wrap->CallerToken = Send->Token;
  Wrap->Owner = Instance;
  Wrap->Method = Instance->Method;
  Wrap->AskedUpgrade = RequestAsksUpgrade(Send->Token->Message);
  BOOLEAN Tried = FALSE;
  BOOLEAN Opened = FALSE;
  EFI_STATUS Status = Send->NewConnection ? OpenNewConnection(Instance, Wrap) : CreateSendEvent(Wrap);
  if (!EFI_ERROR(Status)) {
    Opened = Send->NewConnection;
    Status = TransmitRequest(Send, Wrap, &Tried);
  }
  if (EFI_ERROR(Status)) {
    CloseSendEvents(Wrap);
    FreePoolBytes(Wrap);
    // A connection this call opened goes again; bytes that may have been
    // partly sent leave the stream out of step; a failure before that
    // leaves a reused connection as it was.
    if (Opened) {
      EndConnection(Instance);
    } else if (Tried) {
      Instance->SendBroken = TRUE;
      SpoilConnection(Instance);
    }
    return Status;
  }
  *Sent = TRUE;
  return EFI_SUCCESS;
}
