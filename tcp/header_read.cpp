// ReadHeaderBlock: TLS records appended to the caller's header buffer until
// the blank line that ends a header block has arrived.

#include "http/http_instance.h"
#include "message/response_framing.h"
#include "tcp/tcp_connection.h"
#include "tls/tls_record_io.h"

namespace {

constexpr UINTN HeaderEndMarkLength = 4;  // "\r\n\r\n"

// Appends Chunk to the header buffer, keeping a NUL behind the bytes held.
// The buffer at least doubles when it grows, so the bytes held are copied a
// bounded number of times in all; the header block limit bounds how far.
EFI_STATUS AppendChunk(CHAR8 **Buffer, UINTN *Capacity, UINTN Held, const PlaintextPiece &Chunk) {
  UINTN Needed = 0;
  if (!AddSizes(Held, UINTN(Chunk.Length) + 1, &Needed)) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Needed > *Capacity) {
    UINTN Grown = *Capacity * 2 > Needed ? *Capacity * 2 : Needed;
    auto *Larger = static_cast<CHAR8 *>(AllocatePoolBytes(Grown));
    if (Larger == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (*Buffer != nullptr) {
      CopyBytes(Larger, *Buffer, Held);
      FreePoolBytes(*Buffer);
    }
    *Buffer = Larger;
    *Capacity = Grown;
  }
  CopyBytes(*Buffer + Held, Chunk.Data, Chunk.Length);
  (*Buffer)[Held + Chunk.Length] = '\0';
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ReadHeaderBlock(HttpInstance *Instance, UINTN *HeaderSize, UINTN *BufferSize, EFI_EVENT Timeout) {
  CHAR8 **Buffer = Instance->HeaderBufferSlot;
  CHAR8 **End = Instance->HeaderEndSlot;
  // Only the bytes held are known to exist in a buffer handed in.
  UINTN Capacity = *Buffer != nullptr ? *HeaderSize : 0;
  // The scan resumes where the last round could not decide, and stops at
  // once at a byte no header holds or a block grown past its limit.
  UINTN ResumeAt = 0;
  while (*End == nullptr) {
    PlaintextPiece Chunk = {nullptr, nullptr, 0};
    EFI_STATUS Status = TlsReceivePlaintext(Instance, &Chunk, Timeout);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Chunk.Length > 0) {
      Status = AppendChunk(Buffer, &Capacity, *HeaderSize, Chunk);
    }
    FreePoolBytes(Chunk.Buffer);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    *HeaderSize += Chunk.Length;
    *BufferSize = *HeaderSize;
    if (*Buffer != nullptr) {
      UINTN BlockSize = 0;
      Status = ScanHeaderBlock(*Buffer, *HeaderSize, &ResumeAt, &BlockSize);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      if (BlockSize != 0) {
        *End = *Buffer + BlockSize - HeaderEndMarkLength;
      }
    }
  }
  *End += HeaderEndMarkLength;
  *HeaderSize = UINTN(*End - *Buffer);
  return EFI_SUCCESS;
}
