// The packet buffer of the TLS record layer.

#include "tls/packet_buffer.h"

namespace {

// Record sizes grow with a UINT32 count of fixed-size entries, which cannot
// wrap a 64-bit UINTN.
UINTN PacketRecordSize(UINT32 WindowCount) {
  // Counting from the offset of the trailing array leaves out its entries, so a count of 0 gives
  // just the fixed header.
  return offsetof(PacketBuffer, Windows) + UINTN(WindowCount) * sizeof(PacketWindow);
}

UINTN StorageRecordSize(UINT32 BlockCount) {
  return offsetof(PacketStorage, Blocks) + UINTN(BlockCount) * sizeof(PacketStorageBlock);
}

UINTN WindowRoom(const PacketWindow &Window) { return UINTN(Window.BlockEnd - Window.Tail); }

// The release callback of joined storage: the context is the list the
// joined packet was built from.
VOID EFIAPI DiscardJoinedList(VOID *Context) { PacketBufferDiscardList(static_cast<ListEntry *>(Context)); }

}  // namespace

// Zeroed pool memory supplies the defaults: TotalSize is 0, Storage stays null when BlockCount is
// 0, and a new storage has no release callback, so it owns its blocks until a caller sets one.
PacketBuffer *PacketBufferAllocate(UINT32 BlockCount, UINT32 WindowCount) {
  auto *Packet = static_cast<PacketBuffer *>(AllocateZeroPoolBytes(PacketRecordSize(WindowCount)));
  if (Packet == nullptr) {
    return nullptr;
  }
  Packet->Signature = PacketBufferSignature;
  Packet->ReferenceCount = 1;
  Packet->WindowCount = WindowCount;
  InitializeListHead(&Packet->Link);

  if (BlockCount > 0) {
    auto *Storage = static_cast<PacketStorage *>(AllocateZeroPoolBytes(StorageRecordSize(BlockCount)));
    if (Storage == nullptr) {
      FreePoolBytes(Packet);
      return nullptr;
    }
    Storage->Signature = PacketStorageSignature;
    Storage->ReferenceCount = 1;
    Storage->BlockCount = BlockCount;
    Packet->Storage = Storage;
  }
  return Packet;
}

PacketBuffer *PacketBufferAllocateBlock(UINT32 Size) {
  PacketBuffer *Packet = PacketBufferAllocate(1, 1);
  if (Packet == nullptr) {
    return nullptr;
  }
  auto *Data = static_cast<UINT8 *>(AllocatePoolBytes(Size));
  if (Data == nullptr) {
    PacketBufferRelease(Packet);
    return nullptr;
  }
  // From here the storage owns Data, and the last PacketBufferRelease frees it along with the
  // packet.
  Packet->Storage->Blocks[0] = {Size, Data};
  PacketWindow &Window = Packet->Windows[0];
  Window.BlockStart = Window.Head = Window.Tail = Data;
  Window.BlockEnd = Data + Size;
  Window.Size = 0;
  return Packet;
}

UINT8 *PacketBufferByteAt(PacketBuffer *Packet, UINT32 Offset, UINT32 *WindowIndex) {
  UINTN Start = 0;
  for (UINT32 Index = 0; Index < Packet->WindowCount; ++Index) {
    PacketWindow &Window = Packet->Windows[Index];
    // The strict comparison steps over empty windows and moves a boundary offset on to the next
    // window. With sizes 5 and 300, offset 5 fails 0 + 5 > 5, then matches the second window at
    // its byte 0.
    if (Start + Window.Size > Offset) {
      if (WindowIndex != nullptr) {
        *WindowIndex = Index;
      }
      return Window.Head + (Offset - Start);
    }
    Start += Window.Size;
  }
  return nullptr;
}

UINT8 *PacketBufferReserveTail(PacketBuffer *Packet, UINT32 Length) {
  if (Packet->WindowCount == 0) {
    return nullptr;
  }
  // The room follows the last data byte, or the first window while the
  // packet is empty; the next window only helps when the current one is full.
  UINT32 Index = 0;
  if (Packet->TotalSize > 0) {
    // Only the index matters here: the window holding the last data byte, so empty windows behind
    // it are not mistaken for the tail.
    PacketBufferByteAt(Packet, Packet->TotalSize - 1, &Index);
    // A reservation is never split across windows. With 3 bytes of room left and Length 10, the
    // whole piece goes to the next window and those 3 bytes stay unused.
    if (WindowRoom(Packet->Windows[Index]) < Length && Index < Packet->WindowCount - 1) {
      ++Index;
    }
  }
  PacketWindow &Window = Packet->Windows[Index];
  if (WindowRoom(Window) < Length) {
    return nullptr;
  }
  // The old tail is where the new bytes go. They count as data at once, so the caller has to fill
  // them before the packet is read or sent.
  UINT8 *Reserved = Window.Tail;
  Window.Tail += Length;
  Window.Size += Length;
  Packet->TotalSize += Length;
  return Reserved;
}

UINT32 PacketBufferCopyOut(PacketBuffer *Packet, UINT32 Length, UINT8 *Destination) {
  if (Length > Packet->TotalSize) {
    Length = Packet->TotalSize;
  }
  UINT32 Copied = 0;
  for (UINT32 Index = 0; Index < Packet->WindowCount && Copied < Length; ++Index) {
    const PacketWindow &Window = Packet->Windows[Index];
    UINT32 Piece = Length - Copied;
    if (Piece > Window.Size) {
      Piece = Window.Size;
    }
    CopyBytes(Destination + Copied, Window.Head, Piece);
    Copied += Piece;
  }
  return Copied;
}

EFI_STATUS PacketBufferFragments(PacketBuffer *Packet, PacketFragment *Table, UINT32 *Count) {
  UINT32 Filled = 0;
  for (UINT32 Index = 0; Index < Packet->WindowCount; ++Index) {
    const PacketWindow &Window = Packet->Windows[Index];
    if (Window.Size == 0) {
      continue;
    }
    // Checked before the write, so Table is never overrun, though entries filled so far remain in
    // it on failure.
    if (Filled == *Count) {
      return EFI_BUFFER_TOO_SMALL;
    }
    Table[Filled++] = {Window.Size, Window.Head};
  }
  *Count = Filled;
  return EFI_SUCCESS;
}

PacketBuffer *PacketBufferJoinList(ListEntry *List, VOID *Context) {
  // Count the windows with data first, so the joined packet is made at its
  // final size and no temporary table is needed.
  UINT32 Pieces = 0;
  for (ListEntry *Link = List->ForwardLink; Link != List; Link = Link->ForwardLink) {
    const PacketBuffer *Member = PacketOfLink(Link);
    for (UINT32 Index = 0; Index < Member->WindowCount; ++Index) {
      Pieces += Member->Windows[Index].Size != 0 ? 1 : 0;
    }
  }

  // Even a join of nothing gets storage: its release callback is what
  // discards the list.
  PacketBuffer *Joined = PacketBufferAllocate(Pieces > 0 ? Pieces : 1, Pieces);
  if (Joined == nullptr) {
    return nullptr;
  }
  PacketStorage *Storage = Joined->Storage;
  Storage->ReleaseCallback = DiscardJoinedList;
  Storage->ReleaseContext = Context;

  UINT32 Piece = 0;
  for (ListEntry *Link = List->ForwardLink; Link != List; Link = Link->ForwardLink) {
    const PacketBuffer *Member = PacketOfLink(Link);
    for (UINT32 Index = 0; Index < Member->WindowCount; ++Index) {
      const PacketWindow &From = Member->Windows[Index];
      // This must skip exactly the windows the counting pass skipped, or Piece would run past the
      // Pieces entries allocated.
      if (From.Size == 0) {
        continue;
      }
      Storage->Blocks[Piece] = {From.Size, From.Head};
      PacketWindow &To = Joined->Windows[Piece];
      To.BlockStart = To.Head = From.Head;
      // Ending the block at the data leaves no room, so PacketBufferReserveTail cannot append to a
      // joined packet and write into a member's block.
      To.BlockEnd = To.Tail = From.Head + From.Size;
      To.Size = From.Size;
      Joined->TotalSize += From.Size;
      ++Piece;
    }
  }
  return Joined;
}

// The packet is not unlinked here, so one that sits in a list must be removed before its last
// reference goes.
VOID PacketBufferRelease(PacketBuffer *Packet) {
  if (--Packet->ReferenceCount != 0) {
    return;
  }
  if (Packet->Storage != nullptr) {
    PacketStorageRelease(Packet->Storage);
  }
  FreePoolBytes(Packet);
}

VOID PacketStorageRelease(PacketStorage *Storage) {
  if (--Storage->ReferenceCount > 0) {
    return;
  }
  // With a callback, the Data pointers lie inside blocks that other storages own, and may not be
  // the start of an allocation. Freeing them here would release memory that the list's packets
  // free themselves.
  if (Storage->ReleaseCallback != nullptr) {
    Storage->ReleaseCallback(Storage->ReleaseContext);
  } else {
    for (UINT32 Index = 0; Index < Storage->BlockCount; ++Index) {
      FreePoolBytes(Storage->Blocks[Index].Data);
    }
  }
  FreePoolBytes(Storage);
}

VOID PacketBufferReleaseList(ListEntry *List) {
  while (!IsListEmpty(List)) {
    ListEntry *Link = List->ForwardLink;
    // Link is embedded in the packet, so it must leave the list before the release can free it.
    RemoveEntryList(Link);
    PacketBufferRelease(PacketOfLink(Link));
  }
}

// List must be pool memory and is invalid afterwards.
VOID PacketBufferDiscardList(ListEntry *List) {
  PacketBufferReleaseList(List);
  FreePoolBytes(List);
}
