// Collecting what the TLS protocol writes: records to send and the session
// state. Output buffers start at TlsOutputInitialSize bytes and are grown
// once, to the size the protocol asks for.

#include "http/http_instance.h"
#include "tls/record_internal.h"

namespace {

// Calls Produce(Buffer, &Size) with a zeroed buffer; on EFI_BUFFER_TOO_SMALL
// once more with a zeroed buffer of the reported size (at least Minimum).
// The second answer is final. A success that claims more bytes than the
// buffer holds is the protocol's fault and fails with EFI_DEVICE_ERROR.
template <typename Producer>
EFI_STATUS CollectOutput(Producer &&Produce, UINTN Minimum, UINT8 **Output, UINTN *OutputSize) {
  UINTN Capacity = TlsOutputInitialSize;
  UINT8 *Buffer = static_cast<UINT8 *>(AllocateZeroPoolBytes(Capacity));
  if (Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Size = Capacity;
  EFI_STATUS Status = Produce(Buffer, &Size);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    FreePoolBytes(Buffer);
    Capacity = Size > Minimum ? Size : Minimum;
    Buffer = static_cast<UINT8 *>(AllocateZeroPoolBytes(Capacity));
    if (Buffer == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    Size = Capacity;
    Status = Produce(Buffer, &Size);
  }
  if (!EFI_ERROR(Status) && Size > Capacity) {
    Status = EFI_DEVICE_ERROR;
  }
  if (EFI_ERROR(Status)) {
    FreePoolBytes(Buffer);
    return Status;
  }
  *Output = Buffer;
  *OutputSize = Size;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS TlsBuildResponse(HttpInstance *Instance, UINT8 *Request, UINTN RequestSize, UINT8 **Output,
                            UINTN *OutputSize) {
  EFI_TLS_PROTOCOL *Tls = Instance->TlsInterface;
  EFI_STATUS Status = CollectOutput(
      [&](UINT8 *Buffer, UINTN *Size) { return Tls->BuildResponsePacket(Tls, Request, RequestSize, Buffer, Size); },
      0, Output, OutputSize);
  if (!EFI_ERROR(Status) && *OutputSize == 0) {
    FreeAndClear(*Output);
  }
  return Status;
}

EFI_STATUS TlsReadSessionState(HttpInstance *Instance) {
  EFI_TLS_PROTOCOL *Tls = Instance->TlsInterface;
  UINT8 *State = nullptr;
  UINTN Size = 0;
  // The state is read from the first four bytes, so the buffer always has them.
  EFI_STATUS Status = CollectOutput(
      [&](UINT8 *Buffer, UINTN *BufferSize) {
        return Tls->GetSessionData(Tls, EfiTlsSessionState, Buffer, BufferSize);
      },
      sizeof(UINT32), &State, &Size);
  if (!EFI_ERROR(Status)) {
    CopyBytes(&Instance->TlsState, State, sizeof(UINT32));
    FreePoolBytes(State);
  }
  return Status;
}

EFI_STATUS TlsAnswerRecord(HttpInstance *Instance, UINT8 *Request, UINTN RequestSize, EFI_STATUS *SendStatus,
                           EFI_EVENT Timeout) {
  UINT8 *Reply = nullptr;
  UINTN ReplySize = 0;
  *SendStatus = EFI_SUCCESS;
  EFI_STATUS Status = TlsBuildResponse(Instance, Request, RequestSize, &Reply, &ReplySize);
  if (!EFI_ERROR(Status)) {
    *SendStatus = TlsSendBytes(Instance, Reply, ReplySize, Timeout);
    FreePoolBytes(Reply);
  }
  return Status;
}
