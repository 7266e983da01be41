// SendOnConnection: from the wrap to the bytes handed to TCP.

#include "http/request_send.h"

#include "http/request_queue.h"
#include "http/request_url.h"
#include "http/response.h"
#include "http/token_completion.h"
#include "message/request_builder.h"
#include "tcp/tcp_connection.h"
#include "tcp/tcp_events.h"
#include "tls/tls_record_io.h"
#include "tls/tls_session.h"

namespace {

// How much a failure has to undo, from the most to the least.
enum SendUndo {
  SendUndoSession,     // the TLS session, then the connection, then the wrap
  SendUndoConnection,  // the connection and its events, then the wrap
  SendUndoWrap,        // only the wrap
};

// The TLS session of a new child is set up first, with the host name the
// call recorded; TCP is configured only when the server changed.
EFI_STATUS OpenTransport(const RequestSend *Send, HttpTokenWrap *Wrap, SendUndo *Undo) {
  HttpInstance *Instance = Send->Instance;
  BOOLEAN Ipv6 = Instance->LocalAddressIsIPv6;
  EFI_STATUS Status = EFI_SUCCESS;
  *Undo = SendUndoConnection;
  if (Send->NewTlsChild) {
    Status = TlsSetUpSession(Instance);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  BOOLEAN Configured = Send->FirstConnection || Send->Reconnect;
  if (Configured) {
    Status = Ipv6 ? ApplyTcp6Settings(Instance, Wrap) : ApplyTcp4Settings(Instance, Wrap);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  Status = Ipv6 ? OpenTcp6Connection(Instance) : OpenTcp4Connection(Instance);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Undo = SendUndoWrap;
  return Configured ? EFI_SUCCESS : CreateSendEvent(Wrap);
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

EFI_STATUS TransmitRequest(const RequestSend *Send, HttpTokenWrap *Wrap, SendUndo *Undo) {
  HttpInstance *Instance = Send->Instance;
  BOOLEAN Queued = Send->Parsed != nullptr;
  *Undo = SendUndoSession;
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
    if (EFI_ERROR(Status) && Queued) {
      RemoveQueuedWrap(Instance, Wrap);
    }
  }
  // The send encrypted the bytes into records of its own.
  FreePoolBytes(Bytes);
  return Status;
}

// The wrap's own send events are closed by the caller in every case.
VOID Undo(HttpInstance *Instance, SendUndo Reach) {
  switch (Reach) {
    case SendUndoSession:
      TlsShutSession(Instance);
      TlsCloseIoTokens(Instance);
      [[fallthrough]];
    case SendUndoConnection:
      ShutConnection(Instance);
      CloseConnectionEvents(Instance);
      // Requests that waited for this connection can no longer go out on it.
      AbortWaitingRequests(Instance);
      [[fallthrough]];
    case SendUndoWrap:
      break;
  }
}

}  // namespace

EFI_STATUS SendOnConnection(const RequestSend *Send, BOOLEAN *Sent) {
  HttpInstance *Instance = Send->Instance;
  // Ownership: the wrap is the call's until the send succeeds; then the
  // queue holds it (request form) or its transmit completion frees it
  // (body-only form).
  auto *Wrap = AllocateZeroRecord<HttpTokenWrap>();
  if (Wrap == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Wrap->CallerToken = Send->Token;
  Wrap->Owner = Instance;
  Wrap->Method = Instance->Method;
  Wrap->AskedUpgrade = RequestAsksUpgrade(Send->Token->Message);
  SendUndo Reach = SendUndoWrap;
  EFI_STATUS Status = OpenTransport(Send, Wrap, &Reach);
  if (!EFI_ERROR(Status)) {
    Status = TransmitRequest(Send, Wrap, &Reach);
  }
  if (EFI_ERROR(Status)) {
    Undo(Instance, Reach);
    CloseSendEvents(Wrap);
    FreePoolBytes(Wrap);
    return Status;
  }
  *Sent = TRUE;
  return EFI_SUCCESS;
}
