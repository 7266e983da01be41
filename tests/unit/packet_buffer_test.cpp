// The packet buffer of the TLS record layer. Ownership is shown through the
// host pool's accounting: every test ends with nothing of its own live.

#include "tls/packet_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "support/firmware_fixture.h"
#include "support/base.h"

namespace {

// The fixture fails the test on anything left live at its end; Live()
// counts what a test holds at a given moment.
class PacketBufferTest : public tessaro::host::VirtualClockFirmwareTest {
protected:
  void SetUp() override {
    VirtualClockFirmwareTest::SetUp();
    Baseline = pool().LiveCount();
  }

  size_t Live() { return pool().LiveCount() - Baseline; }

  // A packet of Size bytes of data, reserved and filled with First, First+1, ...
  PacketBuffer *FilledPacket(UINT32 Size, UINT8 First) {
    PacketBuffer *Packet = PacketBufferAllocateBlock(Size);
    EXPECT_NE(Packet, nullptr);
    UINT8 *Room = PacketBufferReserveTail(Packet, Size);
    EXPECT_TRUE(Size == 0 || Room != nullptr);
    for (UINT32 Index = 0; Index < Size; ++Index) {
      Room[Index] = UINT8(First + Index);
    }
    return Packet;
  }

  // A list head in pool memory, as a joined packet's release frees it.
  ListEntry *NewList() {
    auto *List = static_cast<ListEntry *>(AllocatePoolBytes(sizeof(ListEntry)));
    InitializeListHead(List);
    return List;
  }

  size_t Baseline = 0;
};

TEST_F(PacketBufferTest, AllocatedRecordsCarryTheirSignaturesAndOneReference) {
  PacketBuffer *Packet = PacketBufferAllocate(2, 3);
  ASSERT_NE(Packet, nullptr);
  EXPECT_EQ(std::memcmp(&Packet->Signature, "nbuf", 4), 0);
  EXPECT_EQ(Packet->ReferenceCount, 1);
  EXPECT_EQ(Packet->Link.ForwardLink, &Packet->Link);
  EXPECT_EQ(Packet->Link.BackLink, &Packet->Link);
  EXPECT_EQ(Packet->WindowCount, 3u);
  EXPECT_EQ(Packet->TotalSize, 0u);
  ASSERT_NE(Packet->Storage, nullptr);
  EXPECT_EQ(std::memcmp(&Packet->Storage->Signature, "nvec", 4), 0);
  EXPECT_EQ(Packet->Storage->ReferenceCount, 1);
  EXPECT_EQ(Packet->Storage->BlockCount, 2u);
  EXPECT_EQ(Live(), 2u);  // the packet and its storage
  PacketBufferRelease(Packet);
}

TEST_F(PacketBufferTest, PacketWithoutBlocksHasNoStorage) {
  PacketBuffer *Packet = PacketBufferAllocate(0, 1);
  ASSERT_NE(Packet, nullptr);
  EXPECT_EQ(Packet->Storage, nullptr);
  EXPECT_EQ(Live(), 1u);
  PacketBufferRelease(Packet);
}

TEST_F(PacketBufferTest, ReservingAWholeBlockFillsItsWindowAndNoMore) {
  PacketBuffer *Packet = PacketBufferAllocateBlock(5);
  ASSERT_NE(Packet, nullptr);
  UINT8 *BlockStart = Packet->Storage->Blocks[0].Data;
  EXPECT_EQ(Packet->Windows[0].Size, 0u);
  EXPECT_EQ(Packet->Windows[0].Head, BlockStart);

  EXPECT_EQ(PacketBufferReserveTail(Packet, 5), BlockStart);
  EXPECT_EQ(Packet->TotalSize, 5u);
  EXPECT_EQ(Packet->Windows[0].Size, 5u);
  EXPECT_EQ(Packet->Windows[0].Tail, Packet->Windows[0].BlockEnd);

  EXPECT_EQ(PacketBufferReserveTail(Packet, 1), nullptr);
  EXPECT_EQ(Packet->TotalSize, 5u);
  EXPECT_EQ(Packet->Windows[0].Size, 5u);
  PacketBufferRelease(Packet);
}

TEST_F(PacketBufferTest, ReservationsGrowTheTailInPieces) {
  PacketBuffer *Packet = PacketBufferAllocateBlock(10);
  ASSERT_NE(Packet, nullptr);
  UINT8 *First = PacketBufferReserveTail(Packet, 3);
  UINT8 *Second = PacketBufferReserveTail(Packet, 7);
  EXPECT_EQ(Second, First + 3);
  EXPECT_EQ(Packet->TotalSize, 10u);
  PacketBufferRelease(Packet);
}

// A packet of two windows, each over its own block of Size bytes that the
// storage owns.
PacketBuffer *TwoWindowPacket(UINT32 Size) {
  PacketBuffer *Packet = PacketBufferAllocate(2, 2);
  for (UINT32 Index = 0; Index < 2; ++Index) {
    auto *Data = static_cast<UINT8 *>(AllocatePoolBytes(Size));
    Packet->Storage->Blocks[Index] = {Size, Data};
    Packet->Windows[Index] = {Data, Data + Size, Data, Data, 0};
  }
  return Packet;
}

TEST_F(PacketBufferTest, ReservationOnAnEmptyPacketUsesTheFirstWindowAndMovesOnWhenItIsFull) {
  PacketBuffer *Packet = TwoWindowPacket(4);
  EXPECT_EQ(PacketBufferReserveTail(Packet, 4), Packet->Windows[0].BlockStart);
  // Window 0 is full: the next reservation starts window 1.
  EXPECT_EQ(PacketBufferReserveTail(Packet, 2), Packet->Windows[1].BlockStart);
  EXPECT_EQ(Packet->Windows[1].Size, 2u);
  EXPECT_EQ(Packet->TotalSize, 6u);
  // Window 1 is the last one: with too little room nothing changes.
  EXPECT_EQ(PacketBufferReserveTail(Packet, 3), nullptr);
  EXPECT_EQ(Packet->TotalSize, 6u);
  PacketBufferRelease(Packet);
}

TEST_F(PacketBufferTest, ByteAtWalksTheWindowsAndPassesOverEmptyOnes) {
  PacketBuffer *Packet = PacketBufferAllocate(3, 3);
  UINT8 A[2] = {1, 2};
  UINT8 C[3] = {3, 4, 5};
  Packet->Windows[0] = {A, A + 2, A, A + 2, 2};
  Packet->Windows[1] = {C, C, C, C, 0};  // empty
  Packet->Windows[2] = {C, C + 3, C, C + 3, 3};
  Packet->TotalSize = 5;

  struct Case {
    UINT32 Offset;
    UINT8 Value;
    UINT32 Window;
  };
  for (Case Expected : {Case{0, 1, 0}, Case{1, 2, 0}, Case{2, 3, 2}, Case{4, 5, 2}}) {
    UINT32 Window = 99;
    UINT8 *Byte = PacketBufferByteAt(Packet, Expected.Offset, &Window);
    ASSERT_NE(Byte, nullptr) << Expected.Offset;
    EXPECT_EQ(*Byte, Expected.Value) << Expected.Offset;
    EXPECT_EQ(Window, Expected.Window) << Expected.Offset;
  }
  EXPECT_EQ(PacketBufferByteAt(Packet, 5, nullptr), nullptr);
  // The storage's blocks stay null: the windows look into the test's arrays.
  PacketBufferRelease(Packet);
}

TEST_F(PacketBufferTest, CopyOutStopsAtTheDataItHolds) {
  PacketBuffer *Packet = FilledPacket(10, 0x40);
  std::vector<UINT8> Out(32, 0xEE);
  EXPECT_EQ(PacketBufferCopyOut(Packet, 32, Out.data()), 10u);
  for (UINT32 Index = 0; Index < 10; ++Index) {
    EXPECT_EQ(Out[Index], 0x40 + Index);
  }
  EXPECT_EQ(Out[10], 0xEE);
  EXPECT_EQ(PacketBufferCopyOut(Packet, 4, Out.data() + 20), 4u);
  EXPECT_EQ(Out[23], 0x43);
  EXPECT_EQ(Out[24], 0xEE);
  PacketBufferRelease(Packet);

  PacketBuffer *Empty = PacketBufferAllocateBlock(8);
  EXPECT_EQ(PacketBufferCopyOut(Empty, 8, Out.data()), 0u);
  PacketBufferRelease(Empty);
}

TEST_F(PacketBufferTest, FragmentsListOnlyWindowsWithData) {
  PacketBuffer *Empty = PacketBufferAllocateBlock(8);
  PacketFragment Table[2] = {};
  UINT32 Count = 2;
  EXPECT_EQ(PacketBufferFragments(Empty, Table, &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 0u);
  PacketBufferRelease(Empty);

  PacketBuffer *Two = TwoWindowPacket(4);
  PacketBufferReserveTail(Two, 4);
  PacketBufferReserveTail(Two, 1);
  Count = 1;
  EXPECT_EQ(PacketBufferFragments(Two, Table, &Count), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Count, 1u);
  Count = 2;
  EXPECT_EQ(PacketBufferFragments(Two, Table, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(Table[0].Length, 4u);
  EXPECT_EQ(Table[0].Data, Two->Windows[0].Head);
  EXPECT_EQ(Table[1].Length, 1u);
  EXPECT_EQ(Table[1].Data, Two->Windows[1].Head);
  PacketBufferRelease(Two);
}

TEST_F(PacketBufferTest, JoiningAHeaderAndAnEmptyBodyGivesOneWindow) {
  ListEntry *List = NewList();
  PacketBuffer *Header = FilledPacket(5, 1);
  PacketBuffer *Body = PacketBufferAllocateBlock(0);
  ASSERT_NE(Body, nullptr);
  InsertTailList(List, &Header->Link);
  InsertTailList(List, &Body->Link);

  PacketBuffer *Joined = PacketBufferJoinList(List, List);
  ASSERT_NE(Joined, nullptr);
  EXPECT_EQ(Joined->WindowCount, 1u);
  EXPECT_EQ(Joined->TotalSize, 5u);
  EXPECT_EQ(Joined->Windows[0].Head, Header->Windows[0].Head);  // no copy
  PacketBufferRelease(Joined);
}

TEST_F(PacketBufferTest, ReleasingAJoinedRecordFreesExactlyItsPacketsTheirBlocksAndTheList) {
  ListEntry *List = NewList();
  PacketBuffer *Header = FilledPacket(5, 0x10);
  PacketBuffer *Body = FilledPacket(300, 0x80);
  InsertTailList(List, &Header->Link);
  InsertTailList(List, &Body->Link);
  // List head, and per packet: the packet, its storage, its block.
  EXPECT_EQ(Live(), 7u);

  PacketBuffer *Joined = PacketBufferJoinList(List, List);
  ASSERT_NE(Joined, nullptr);
  EXPECT_EQ(Live(), 9u);  // the joined packet and its storage, no data
  EXPECT_EQ(Joined->TotalSize, 305u);
  EXPECT_EQ(Joined->Storage->ReleaseContext, List);
  EXPECT_EQ(Joined->Storage->Blocks[1].Data, Body->Windows[0].Head);

  std::vector<UINT8> Flat(305);
  EXPECT_EQ(PacketBufferCopyOut(Joined, 305, Flat.data()), 305u);
  std::vector<UINT8> Expected;
  for (int Index = 0; Index < 5; ++Index) Expected.push_back(UINT8(0x10 + Index));
  for (int Index = 0; Index < 300; ++Index) Expected.push_back(UINT8(0x80 + Index));
  EXPECT_EQ(Flat, Expected);

  PacketBufferRelease(Joined);
  EXPECT_EQ(Live(), 0u);
}

TEST_F(PacketBufferTest, ReleasingAPacketWithAnotherReferenceOnlyDropsTheCount) {
  PacketBuffer *Packet = FilledPacket(16, 0);
  Packet->ReferenceCount = 2;
  PacketBufferRelease(Packet);
  EXPECT_EQ(Packet->ReferenceCount, 1);
  EXPECT_EQ(Live(), 3u);
  PacketBufferRelease(Packet);
  EXPECT_EQ(Live(), 0u);
}

TEST_F(PacketBufferTest, StorageSharedByTwoPacketsLivesUntilTheLastOne) {
  PacketBuffer *First = FilledPacket(8, 0);
  PacketBuffer *Second = PacketBufferAllocate(0, 1);
  Second->Storage = First->Storage;
  Second->Storage->ReferenceCount++;
  Second->Windows[0] = First->Windows[0];
  PacketBufferRelease(First);
  EXPECT_EQ(Live(), 3u);  // the second packet, the storage, its block
  EXPECT_EQ(Second->Windows[0].Head[7], 7);
  PacketBufferRelease(Second);
}

TEST_F(PacketBufferTest, ReleaseListEmptiesTheListAndKeepsTheHead) {
  ListEntry Head;
  InitializeListHead(&Head);
  for (int Index = 0; Index < 3; ++Index) {
    InsertTailList(&Head, &FilledPacket(4, 0)->Link);
  }
  PacketBufferReleaseList(&Head);
  EXPECT_TRUE(IsListEmpty(&Head));
  EXPECT_EQ(Live(), 0u);
}

// Every allocation of an allocating operation fails in turn: the operation
// gives null and leaves nothing behind.
TEST_F(PacketBufferTest, AllocationFailuresLeaveNothingBehind) {
  for (uint64_t Failing = 1; Failing <= 3; ++Failing) {
    pool().FailNth(Failing);
    EXPECT_EQ(PacketBufferAllocateBlock(64), nullptr) << "allocation " << Failing;
    pool().StopFailing();
    EXPECT_EQ(Live(), 0u) << "allocation " << Failing;
  }
  for (uint64_t Failing = 1; Failing <= 2; ++Failing) {
    ListEntry *List = NewList();
    InsertTailList(List, &FilledPacket(5, 0)->Link);
    InsertTailList(List, &FilledPacket(7, 0)->Link);
    pool().FailNth(Failing);
    EXPECT_EQ(PacketBufferJoinList(List, List), nullptr) << "allocation " << Failing;
    pool().StopFailing();
    EXPECT_EQ(CountListEntries(List), 2u);
    PacketBufferDiscardList(List);
    EXPECT_EQ(Live(), 0u) << "allocation " << Failing;
  }
}

}  // namespace
