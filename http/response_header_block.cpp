// AcquireHeaderBlock: the header block of the next response, found in the
// cache where an earlier read left the start of that response, or read
// from the connection behind it.

#include "http/response.h"
#include "message/response_framing.h"
#include "tcp/tcp_connection.h"

namespace {

// Reads records behind the Held bytes of Buffer (pool memory or null) until
// the block is complete. On success the buffer becomes the cache, the
// block in front; on failure the bytes held stay as the next message.
EFI_STATUS ReadBlockFromConnection(ResponseRead *Read, CHAR8 *Buffer, UINTN Held, HeaderBlock *Block) {
  HttpInstance *Instance = Read->Instance;
  CHAR8 *End = nullptr;
  UINTN Total = Held;
  Instance->HeaderBufferSlot = &Buffer;
  Instance->HeaderEndSlot = &End;
  EFI_STATUS Status = ArmResponseTimer(Instance, Read->TimeoutTicks);
  if (!EFI_ERROR(Status)) {
    Status = ReadHeaderBlock(Instance, &Held, &Total, Instance->TimeoutTimer);
    DisarmResponseTimer(Instance);
  }
  // The slots name this function's variables; nothing may reach them later.
  Instance->HeaderBufferSlot = nullptr;
  Instance->HeaderEndSlot = nullptr;
  auto *Bytes = reinterpret_cast<UINT8 *>(Buffer);
  if (EFI_ERROR(Status)) {
    // The bytes that did arrive begin the response a later call reads,
    // unless they are no header block at all.
    if (Bytes != nullptr && Held > 0 && Status != EFI_PROTOCOL_ERROR) {
      InstallCache(Instance, Bytes, Held, 0, Bytes);
      Read->KeepCache = TRUE;
    } else {
      FreePoolBytes(Bytes);
    }
    return Status;
  }
  // Ownership: the header buffer is the cache from here on, so the bytes
  // behind the block stay where they arrived.
  InstallCache(Instance, Bytes, Total, Held, nullptr);
  *Block = {Buffer, Held};
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS AcquireHeaderBlock(ResponseRead *Read, HeaderBlock *Block) {
  HttpInstance *Instance = Read->Instance;
  EFI_STATUS Status = SkipRestOfBody(Read);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR8 *Partial = nullptr;
  UINTN Held = 0;
  if (Instance->NextMessage != nullptr) {
    UINT8 *Start = Instance->NextMessage;
    UINTN Length = CachedNextMessageBytes(Instance);
    UINTN ResumeAt = 0;
    UINTN BlockSize = 0;
    Status = ScanHeaderBlock(reinterpret_cast<const CHAR8 *>(Start), Length, &ResumeAt, &BlockSize);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (BlockSize != 0) {
      UINT8 *End = Start + BlockSize;
      // Read in place: the block counts as delivered, what follows it is
      // this response's.
      Instance->CacheReadOffset = UINTN(End - Instance->CacheData);
      Instance->NextMessage = nullptr;
      *Block = {reinterpret_cast<CHAR8 *>(Start), UINTN(End - Start)};
      return EFI_SUCCESS;
    }
    // Ownership: the start of the header moves to a buffer of its own that
    // the header read grows; a NUL follows the bytes held.
    Partial = static_cast<CHAR8 *>(AllocateZeroPoolBytes(Length + 1));
    if (Partial == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    CopyBytes(Partial, Start, Length);
    Held = Length;
  }
  // What the cache still holds was given to callers already.
  DiscardCache(Instance);
  return ReadBlockFromConnection(Read, Partial, Held, Block);
}
