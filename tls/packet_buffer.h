#pragma once
// Reference-counted descriptions of byte sequences that lie in windows over
// blocks of pool storage. The TLS record layer carries every byte that
// crosses an HTTPS connection in them: bytes to send are copied into a packet
// and handed to TCP as a fragment table, received bytes land straight in the
// reserved room of a packet, and a record's header and body packets are
// joined into one packet without copying.
//
// Only what the record layer needs exists: packets grow at the tail, data is
// read out from the start, and nothing trims, clones or splits a packet.
//
// Ownership: a packet holds one reference to its storage. Storage without a
// release callback owns its blocks' data and frees it with its last
// reference; storage with a callback owns no data and calls the callback
// instead. A packet in a packet list belongs to the list.

#include "efi/efi_tcp4.h"
#include "efi/efi_tcp6.h"
#include "support/base.h"

// The four bytes "nbuf" and "nvec" in memory order.
constexpr UINT32 PacketBufferSignature = 'n' | ('b' << 8) | ('u' << 16) | (UINT32('f') << 24);
constexpr UINT32 PacketStorageSignature = 'n' | ('v' << 8) | ('e' << 16) | (UINT32('c') << 24);

// One view into one block. Invariant: BlockStart <= Head <= Tail <= BlockEnd,
// Size == Tail - Head; the free room behind the data is BlockEnd - Tail.
struct PacketWindow {
  UINT8 *BlockStart;
  UINT8 *BlockEnd;  // one past the block's last byte
  UINT8 *Head;      // first data byte
  UINT8 *Tail;      // one past the last data byte
  UINT32 Size;
};

struct PacketStorageBlock {
  UINT32 Length;
  UINT8 *Data;
};

typedef VOID(EFIAPI *PacketStorageReleaseCallback)(VOID *Context);

struct PacketStorage {
  UINT32 Signature;  // PacketStorageSignature
  INTN ReferenceCount;
  // Null when the storage owns its blocks' data.
  PacketStorageReleaseCallback ReleaseCallback;
  VOID *ReleaseContext;
  UINT32 BlockCount;
  PacketStorageBlock Blocks[];  // BlockCount entries
};

struct PacketBuffer {
  UINT32 Signature;  // PacketBufferSignature
  INTN ReferenceCount;
  ListEntry Link;  // in a packet list; points at itself while in none
  PacketStorage *Storage;
  UINT32 WindowCount;  // fixed at creation
  UINT32 TotalSize;    // sum of the windows' sizes
  PacketWindow Windows[];  // WindowCount entries, in data order
};

// A length and a pointer, laid out as EFI_TCP4_FRAGMENT_DATA and
// EFI_TCP6_FRAGMENT_DATA, so a packet's fragment table is written straight
// into a TCP transmit-data record.
struct PacketFragment {
  UINT32 Length;
  UINT8 *Data;
};
static_assert(sizeof(PacketFragment) == sizeof(EFI_TCP4_FRAGMENT_DATA));
static_assert(offsetof(PacketFragment, Length) == offsetof(EFI_TCP4_FRAGMENT_DATA, FragmentLength));
static_assert(offsetof(PacketFragment, Data) == offsetof(EFI_TCP4_FRAGMENT_DATA, FragmentBuffer));
static_assert(sizeof(PacketFragment) == sizeof(EFI_TCP6_FRAGMENT_DATA));
static_assert(offsetof(PacketFragment, Length) == offsetof(EFI_TCP6_FRAGMENT_DATA, FragmentLength));
static_assert(offsetof(PacketFragment, Data) == offsetof(EFI_TCP6_FRAGMENT_DATA, FragmentBuffer));

inline PacketBuffer *PacketOfLink(ListEntry *Link) { return CONTAINING_RECORD(Link, PacketBuffer, Link); }

// A packet with WindowCount zeroed windows and, when BlockCount > 0, a new
// zeroed storage of BlockCount blocks; null when the pool has no room.
PacketBuffer *PacketBufferAllocate(UINT32 BlockCount, UINT32 WindowCount);

// A packet with one empty window at the start of one new block of Size
// bytes (not zero-filled), which its storage owns; null on failure.
PacketBuffer *PacketBufferAllocateBlock(UINT32 Size);

// Appends Length bytes to the packet's data and returns where they go; null,
// with the packet unchanged, when the window at the tail has no such room.
UINT8 *PacketBufferReserveTail(PacketBuffer *Packet, UINT32 Length);

// The data byte at Offset and, if WindowIndex is given, the window holding
// it; null when Offset is not below TotalSize.
UINT8 *PacketBufferByteAt(PacketBuffer *Packet, UINT32 Offset, UINT32 *WindowIndex);

// Copies min(Length, TotalSize) bytes from the start of the data to
// Destination; returns the number copied.
UINT32 PacketBufferCopyOut(PacketBuffer *Packet, UINT32 Length, UINT8 *Destination);

// Fills Table with {Size, Head} of each non-empty window and sets *Count to
// the number filled. EFI_BUFFER_TOO_SMALL, with *Count unchanged, when more
// than *Count windows hold data. WindowCount entries always suffice.
EFI_STATUS PacketBufferFragments(PacketBuffer *Packet, PacketFragment *Table, UINT32 *Count);

// A new packet whose windows are the data of every packet on List, in
// order, without copying. Its storage owns no data: releasing the joined
// packet discards List (its packets and the list head, which must be pool
// memory) through the release callback, with Context as its argument, so
// Context is List itself in every use. Null on failure, List untouched.
PacketBuffer *PacketBufferJoinList(ListEntry *List, VOID *Context);

// Drops one reference; the last one releases the storage and frees the packet.
VOID PacketBufferRelease(PacketBuffer *Packet);

// Unlinks and releases every packet on List, front first; List stays valid
// and empty.
VOID PacketBufferReleaseList(ListEntry *List);

// PacketBufferReleaseList, then frees the list head itself.
VOID PacketBufferDiscardList(ListEntry *List);

// Drops one reference; the last one frees the blocks' data (or calls the
// release callback) and the storage record.
VOID PacketStorageRelease(PacketStorage *Storage);
