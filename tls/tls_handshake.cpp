// The client handshake and the close of a TLS session.

#include "http/http_instance.h"
#include "tcp/tcp_connection.h"
#include "tls/record_internal.h"
#include "tls/tls_record_io.h"

namespace {

EFI_STATUS TellSessionState(HttpInstance *Instance, EFI_TLS_SESSION_STATE State) {
  Instance->TlsState = State;
  return Instance->TlsInterface->SetSessionData(Instance->TlsInterface, EfiTlsSessionState, &Instance->TlsState,
                                                sizeof(Instance->TlsState));
}

// What the TLS protocol produces without input (ClientHello, close_notify),
// sent at once, within Timeout.
EFI_STATUS SendUnprompted(HttpInstance *Instance, EFI_EVENT Timeout) {
  EFI_STATUS SendStatus = EFI_SUCCESS;
  EFI_STATUS Status = TlsAnswerRecord(Instance, nullptr, 0, &SendStatus, Timeout);
  return EFI_ERROR(Status) ? Status : SendStatus;
}

// One handshake step: the next record in, its answer out, the new state read.
EFI_STATUS HandshakeStep(HttpInstance *Instance, EFI_EVENT Timeout) {
  PacketBuffer *Record = nullptr;
  EFI_STATUS Status = TlsReceiveRecord(Instance, &Record, Timeout);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT32 Size = Record->TotalSize;
  auto *Flat = static_cast<UINT8 *>(AllocatePoolBytes(Size));
  if (Flat == nullptr) {
    PacketBufferRelease(Record);
    return EFI_OUT_OF_RESOURCES;
  }
  PacketBufferCopyOut(Record, Size, Flat);
  PacketBufferRelease(Record);

  EFI_STATUS SendStatus = EFI_SUCCESS;
  Status = TlsAnswerRecord(Instance, Flat, Size, &SendStatus, Timeout);
  FreePoolBytes(Flat);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (EFI_ERROR(SendStatus)) {
    return SendStatus;
  }
  return TlsReadSessionState(Instance);
}

}  // namespace

EFI_STATUS TlsHandshake(HttpInstance *Instance, EFI_EVENT Timeout) {
  EFI_STATUS Status = TellSessionState(Instance, EfiTlsSessionNotStarted);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = SendUnprompted(Instance, Timeout);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The state is not read before the first record: a handshake always
  // receives at least one.
  for (;;) {
    if (Instance->TlsState == EfiTlsSessionDataTransferring) {
      return EFI_SUCCESS;
    }
    if (Timeout != nullptr && gBS->CheckEvent(Timeout) == EFI_SUCCESS) {
      return EFI_ABORTED;
    }
    Status = HandshakeStep(Instance, Timeout);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Instance->TlsState == EfiTlsSessionError) {
      return EFI_ABORTED;
    }
  }
}

EFI_STATUS TlsShutSession(HttpInstance *Instance) {
  if (Instance == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = TellSessionState(Instance, EfiTlsSessionClosing);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A server that takes no more bytes must not keep the close_notify, and
  // the caller with it, waiting for ever: the instance's timer (free here,
  // as no read runs) gives it the handshake's time.
  EFI_EVENT Timeout = Instance->TimeoutTimer;
  if (Timeout != nullptr && EFI_ERROR(ArmTimerAfresh(Timeout, HttpsHandshakeTimeLimit))) {
    Timeout = nullptr;
  }
  Status = SendUnprompted(Instance, Timeout);
  if (Timeout != nullptr) {
    gBS->SetTimer(Timeout, TimerCancel, 0);
  }
  return Status;
}
