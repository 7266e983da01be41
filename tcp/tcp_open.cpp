// Opening and shutting the instance's TCP connection, with the TLS
// handshake over every new connection.

#include "http/http_instance.h"
#include "tcp/tcp_connection.h"
#include "tls/tls_record_io.h"
#include "tls/tls_session.h"

namespace {

template <typename Protocol, typename ConnectionToken>
EFI_STATUS ConnectAndWait(HttpInstance *Instance, Protocol *Tcp, ConnectionToken &Token, BOOLEAN &Done) {
  Token.CompletionToken.Status = EFI_NOT_READY;
  Done = FALSE;
  EFI_STATUS Status = Tcp->Connect(Tcp, &Token);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // No timer of its own: the connection time-out of the TCP options ends
  // the wait with an error status.
  while (!Done) {
    Tcp->Poll(Tcp);
  }
  Status = Token.CompletionToken.Status;
  if (!EFI_ERROR(Status)) {
    Instance->State = HttpStateConnected;
  }
  return Status;
}

template <typename Protocol, typename CloseToken>
EFI_STATUS CloseAndWait(Protocol *Tcp, CloseToken &Token, BOOLEAN &Done) {
  Token.AbortOnClose = TRUE;
  Done = FALSE;
  EFI_STATUS Status = Tcp->Close(Tcp, &Token);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The close's own status tells nothing the caller could act on.
  while (!Done) {
    Tcp->Poll(Tcp);
  }
  return EFI_SUCCESS;
}

// The handshake over a new connection, under the instance's timer.
EFI_STATUS HandshakeWithTimeLimit(HttpInstance *Instance) {
  EFI_STATUS Status = EFI_SUCCESS;
  if (Instance->TimeoutTimer == nullptr) {
    Status = gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Instance->TimeoutTimer);
  }
  if (!EFI_ERROR(Status)) {
    Status = ArmTimerAfresh(Instance->TimeoutTimer, HttpsHandshakeTimeLimit);
  }
  if (EFI_ERROR(Status)) {
    TlsCloseIoTokens(Instance);
    return Status;
  }
  Status = TlsHandshake(Instance, Instance->TimeoutTimer);
  gBS->SetTimer(Instance->TimeoutTimer, TimerCancel, 0);
  if (EFI_ERROR(Status)) {
    TlsCloseIoTokens(Instance);
  }
  return Status;
}

// The open steps after the connection state is known. Established is reused
// without a new handshake; the closing states that follow it are shut and
// connected anew.
EFI_STATUS OpenFromState(HttpInstance *Instance, UINT32 ConnectionState, UINT32 Established) {
  if (ConnectionState == Established) {
    return EFI_SUCCESS;
  }
  if (ConnectionState > Established) {
    ShutConnection(Instance);
  }
  EFI_STATUS Status = AwaitTcpOpen(Instance);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return HandshakeWithTimeLimit(Instance);
}

}  // namespace

EFI_STATUS AwaitTcpOpen(HttpInstance *Instance) {
  if (Instance->LocalAddressIsIPv6) {
    return ConnectAndWait(Instance, Instance->Tcp6Interface, Instance->Tcp6OpenToken, Instance->Tcp6OpenSignalled);
  }
  return ConnectAndWait(Instance, Instance->Tcp4Interface, Instance->Tcp4OpenToken, Instance->Tcp4OpenSignalled);
}

EFI_STATUS ShutConnection(HttpInstance *Instance) {
  if (Instance->State == HttpStateConnected) {
    EFI_STATUS Status =
        Instance->LocalAddressIsIPv6
            ? CloseAndWait(Instance->Tcp6Interface, Instance->Tcp6ShutToken, Instance->Tcp6ShutSignalled)
            : CloseAndWait(Instance->Tcp4Interface, Instance->Tcp4ShutToken, Instance->Tcp4ShutSignalled);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  Instance->State = HttpStateDisconnected;
  return EFI_SUCCESS;
}

EFI_STATUS OpenTcp4Connection(HttpInstance *Instance) {
  if (!InstanceStateAtLeast(Instance, HttpStateTransportSet) || Instance->Tcp4Interface == nullptr) {
    return EFI_NOT_READY;
  }
  EFI_TCP4_CONNECTION_STATE ConnectionState = Tcp4StateClosed;
  EFI_STATUS Status = Instance->Tcp4Interface->GetModeData(Instance->Tcp4Interface, &ConnectionState, nullptr,
                                                           nullptr, nullptr, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return OpenFromState(Instance, ConnectionState, Tcp4StateEstablished);
}

EFI_STATUS OpenTcp6Connection(HttpInstance *Instance) {
  if (!InstanceStateAtLeast(Instance, HttpStateTransportSet) || Instance->Tcp6Interface == nullptr) {
    return EFI_NOT_READY;
  }
  EFI_TCP6_CONNECTION_STATE ConnectionState = Tcp6StateClosed;
  EFI_STATUS Status = Instance->Tcp6Interface->GetModeData(Instance->Tcp6Interface, &ConnectionState, nullptr,
                                                           nullptr, nullptr, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return OpenFromState(Instance, ConnectionState, Tcp6StateEstablished);
}
