// SpoilConnection, RetireConnection, EndConnection and ConnectionReusable:
// the end of an instance's connection, whatever brings it.

#include "http/connection_end.h"

#include "http/request_queue.h"
#include "http/request_resend.h"
#include "http/response.h"
#include "http/token_completion.h"
#include "support/deferred_call.h"
#include "tcp/tcp_connection.h"
#include "tcp/tcp_events.h"
#include "tls/tls_record_io.h"
#include "tls/tls_session.h"

namespace {

HttpTokenWrap *WrapOf(TokenMapItem *Item) { return static_cast<HttpTokenWrap *>(Item->Value); }

BOOLEAN TlsIoTokensExist(const HttpInstance *Instance) {
  return Instance->LocalAddressIsIPv6 ? Instance->TlsTxToken6.CompletionToken.Event != nullptr
                                      : Instance->TlsTxToken4.CompletionToken.Event != nullptr;
}

// close_notify goes out only over a session that transfers data and a
// stream that a failed send has not broken.
EFI_STATUS SayGoodbye(HttpInstance *Instance) {
  if (Instance->State != HttpStateConnected || Instance->TlsInterface == nullptr || !TlsIoTokensExist(Instance) ||
      Instance->TlsState != EfiTlsSessionDataTransferring || Instance->SendBroken) {
    return EFI_SUCCESS;
  }
  return TlsShutSession(Instance);
}

// The connection is shut and the TCP child unconfigured: a configured child
// refuses a new configuration (EFI_ACCESS_DENIED, UEFI TCP4/TCP6 Configure),
// and the next connection makes its connection events anew.
VOID ReleaseTcpConfiguration(HttpInstance *Instance) {
  if (!InstanceStateAtLeast(Instance, HttpStateTransportSet)) {
    return;
  }
  ShutConnection(Instance);
  CloseConnectionEvents(Instance);
  if (Instance->LocalAddressIsIPv6) {
    if (Instance->Tcp6Interface != nullptr) {
      Instance->Tcp6Interface->Configure(Instance->Tcp6Interface, nullptr);
    }
  } else if (Instance->Tcp4Interface != nullptr) {
    Instance->Tcp4Interface->Configure(Instance->Tcp4Interface, nullptr);
  }
}

// Walk callback: takes off the first request that went out on the
// connection (sent, or in flight) into *Context. A sent request's token has
// completed and its wrap is freed by the caller; a request in flight is
// freed by its transmit completion, which finds it no longer queued.
EFI_STATUS EFIAPI FindRequestOnConnection(TokenMap *, TokenMapItem *Item, VOID *Context) {
  if (WrapOf(Item)->SendStarted || WrapOf(Item)->SendCompleted) {
    *static_cast<TokenMapItem **>(Context) = Item;
    return EFI_ABORTED;
  }
  return EFI_SUCCESS;
}

VOID ForgetUnansweredRequests(HttpInstance *Instance) {
  for (;;) {
    TokenMapItem *Item = nullptr;
    TokenMapIterate(&Instance->RequestQueue, FindRequestOnConnection, &Item);
    if (Item == nullptr) {
      break;
    }
    HttpTokenWrap *Wrap = WrapOf(Item);
    TokenMapRemove(&Instance->RequestQueue, Item);
    if (Wrap->SendCompleted) {
      FreePoolBytes(Wrap);
    }
  }
}

// Walk callback: the second item of the map into *Context.
EFI_STATUS EFIAPI FindSecondItem(TokenMap *Map, TokenMapItem *Item, VOID *Context) {
  if (Item == TokenMapHeadItem(Map)) {
    return EFI_SUCCESS;
  }
  *static_cast<TokenMapItem **>(Context) = Item;
  return EFI_ABORTED;
}

// Every Response token but the head (whose worker completes it) waited for
// a response of this connection: none will come. One at a time, as each
// completion may run a notify function that changes the queue.
VOID AbortWaitingResponses(HttpInstance *Instance) {
  for (;;) {
    TokenMapItem *Next = nullptr;
    TokenMapIterate(&Instance->ResponseQueue, FindSecondItem, &Next);
    if (Next == nullptr) {
      break;
    }
    HttpTokenWrap *Wrap = WrapOf(Next);
    TokenMapRemove(&Instance->ResponseQueue, Next);
    EFI_HTTP_TOKEN *Token = Wrap->CallerToken;
    FreePoolBytes(Wrap);
    CompleteCallerToken(Token, EFI_ABORTED);
  }
}

// Whether the server has closed the connection, found without waiting: the
// TCP state (after one Poll when the connection is idle: with nothing
// pending it only moves what has arrived), and on an idle connection a
// one-byte receive that must not complete at once. A byte waiting on an
// idle connection is never the start of a response: at best it is the
// server's close_notify.
template <typename Protocol, typename ConnectionState, typename IoToken>
BOOLEAN ServerClosed(HttpInstance *Instance, Protocol *Tcp, ConnectionState Established, IoToken &Token,
                     BOOLEAN Idle) {
  if (Tcp == nullptr) {
    return TRUE;
  }
  if (Idle) {
    Tcp->Poll(Tcp);
  }
  ConnectionState State = Established;
  if (EFI_ERROR(Tcp->GetModeData(Tcp, &State, nullptr, nullptr, nullptr, nullptr)) || State != Established) {
    return TRUE;
  }
  auto *Data = Token.Packet.RxData;
  if (!Idle || Data == nullptr) {
    return FALSE;
  }
  UINT8 Byte = 0;
  Data->DataLength = 1;
  Data->FragmentCount = 1;
  Data->FragmentTable[0].FragmentLength = 1;
  Data->FragmentTable[0].FragmentBuffer = &Byte;
  Token.CompletionToken.Status = EFI_NOT_READY;
  Instance->TlsRxDone = FALSE;
  BOOLEAN Closed = EFI_ERROR(Tcp->Receive(Tcp, &Token));
  if (!Closed) {
    Closed = Instance->TlsRxDone;
    if (!Closed) {
      Tcp->Cancel(Tcp, &Token.CompletionToken);
    }
  }
  // The byte is this function's: the token must not keep pointing at it.
  Data->FragmentTable[0].FragmentBuffer = nullptr;
  Data->FragmentTable[0].FragmentLength = 0;
  Instance->TlsRxDone = FALSE;
  return Closed;
}

BOOLEAN ConnectionIdle(const HttpInstance *Instance) {
  return Instance->RequestQueue.ItemCount == 0 && Instance->BodyParser == nullptr && Instance->CacheData == nullptr;
}

}  // namespace

VOID SpoilConnection(HttpInstance *Instance) {
  Instance->ConnectionSpoiled = TRUE;
  if (!ResponseBeingRead(Instance) && !Instance->RequestRunning) {
    EndConnection(Instance);
  }
}

VOID RetireConnection(HttpInstance *Instance) { Instance->ConnectionRetired = TRUE; }

EFI_STATUS EndConnection(HttpInstance *Instance) {
  // Counted first: a transmit completion that the close runs belongs to
  // the connection that is ending, and must not end a connection again.
  ++Instance->ConnectionNumber;
  EFI_STATUS Status = SayGoodbye(Instance);
  TlsCloseIoTokens(Instance);
  ReleaseTcpConfiguration(Instance);
  TlsDestroyChild(Instance);
  if (InstanceStateAtLeast(Instance, HttpStateConfigured)) {
    Instance->State = HttpStateConfigured;
  }
  ForgetConnectionState(Instance);
  ForgetUnansweredRequests(Instance);
  // The instance is consistent from here on: the completions come last.
  AbortWaitingRequests(Instance);
  AbortWaitingResponses(Instance);
  // Transmit completions of requests that were in flight.
  DeferredCallDispatch();
  return Status;
}

VOID ForgetConnectionState(HttpInstance *Instance) {
  FreeAndClear(Instance->ServerHostName);
  Instance->ServerPort = 0;
  FreeAndClear(Instance->BodyParser);
  DiscardCache(Instance);
  ForgetResendCopy(Instance);
  Instance->ConnectionSpoiled = FALSE;
  Instance->ConnectionRetired = FALSE;
  Instance->HeaderCut = FALSE;
  Instance->SendBroken = FALSE;
}

BOOLEAN ConnectionReusable(HttpInstance *Instance) {
  if (Instance->State != HttpStateConnected || Instance->TlsChild == nullptr ||
      Instance->TlsState != EfiTlsSessionDataTransferring || Instance->ConnectionSpoiled ||
      Instance->ConnectionRetired || Instance->HeaderCut) {
    return FALSE;
  }
  BOOLEAN Idle = ConnectionIdle(Instance);
  BOOLEAN Closed =
      Instance->LocalAddressIsIPv6
          ? ServerClosed(Instance, Instance->Tcp6Interface, Tcp6StateEstablished, Instance->TlsRxToken6, Idle)
          : ServerClosed(Instance, Instance->Tcp4Interface, Tcp4StateEstablished, Instance->TlsRxToken4, Idle);
  // A server that has gone gets no close_notify: it would only meet its
  // RST, and fail the request that replaces the connection.
  if (Closed) {
    Instance->SendBroken = TRUE;
  }
  return !Closed;
}
