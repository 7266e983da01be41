// The pool without poisoning, as tools run it: no fill, no quarantine, freed
// blocks reused by size, while guards, accounting and fault injection stay.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "host/pool.h"

namespace tessaro::host {
namespace {

TEST(HostPoolPoisoning, IsOnUnlessTurnedOff) {
  Pool pool;
  EXPECT_TRUE(pool.Poisoning());
  void *block = pool.Allocate(64);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(static_cast<unsigned char *>(block)[0], 0xA5);
  EXPECT_EQ(pool.Free(block), EFI_SUCCESS);
  EXPECT_EQ(pool.Free(block), EFI_INVALID_PARAMETER);
  ASSERT_EQ(pool.Errors().size(), 1u);
  EXPECT_EQ(pool.Errors()[0].Kind, PoolErrorKind::DoubleFree);
}

TEST(HostPoolPoisoning, WithoutItBlocksOfOneSizeAreReusedAndStillAccounted) {
  Pool pool;
  pool.SetPoisoning(false);
  EXPECT_FALSE(pool.Poisoning());
  void *first = pool.Allocate(16384);
  ASSERT_NE(first, nullptr);
  std::memset(first, 0x11, 16384);
  EXPECT_EQ(pool.LiveCount(), 1u);
  EXPECT_EQ(pool.LiveBytes(), 16384u);
  EXPECT_EQ(pool.Free(first), EFI_SUCCESS);
  EXPECT_FALSE(pool.HasLeaks());

  void *second = pool.Allocate(16384);
  EXPECT_EQ(second, first);  // the spare came back
  void *other = pool.Allocate(20000);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, first);
  EXPECT_EQ(pool.LiveCount(), 2u);
  EXPECT_TRUE(pool.Owns(second));
  EXPECT_EQ(pool.Free(second), EFI_SUCCESS);
  EXPECT_EQ(pool.Free(other), EFI_SUCCESS);
  EXPECT_TRUE(pool.Errors().empty());
}

// The sizes one record of a download cycles through, from a five-byte
// header to the plaintext buffer, come back from the spares round after
// round, small ones too, and the accounting follows every round.
TEST(HostPoolPoisoning, WithoutItEverySizeOfARecordCycleIsReused) {
  Pool pool;
  pool.SetPoisoning(false);
  const std::vector<size_t> sizes = {5, 16, 48, 72, 16401, 16406};
  std::set<void *> first_round;
  for (int round = 0; round < 100; ++round) {
    std::vector<void *> blocks;
    for (size_t size : sizes) {
      blocks.push_back(pool.Allocate(size));
      ASSERT_NE(blocks.back(), nullptr);
      std::memset(blocks.back(), 0x5A, size);
    }
    EXPECT_EQ(pool.LiveCount(), sizes.size());
    if (round == 0) {
      first_round.insert(blocks.begin(), blocks.end());
    } else {
      EXPECT_EQ(std::set<void *>(blocks.begin(), blocks.end()), first_round) << "round " << round;
    }
    for (void *block : blocks) ASSERT_EQ(pool.Free(block), EFI_SUCCESS);
    EXPECT_FALSE(pool.HasLeaks());
  }
  EXPECT_EQ(pool.LiveBytes(), 0u);
  EXPECT_TRUE(pool.Errors().empty());

  // A reused small block still has its guards checked.
  auto *small = static_cast<unsigned char *>(pool.Allocate(5));
  ASSERT_TRUE(first_round.count(small) != 0);
  small[5] = 0;
  EXPECT_EQ(pool.Free(small), EFI_SUCCESS);
  ASSERT_EQ(pool.Errors().size(), 1u);
  EXPECT_EQ(pool.Errors()[0].Kind, PoolErrorKind::GuardCorrupted);
}

// More blocks of one size freed than a class keeps: the oldest go back to
// malloc, the rest come back newest first, and no block is handed out twice.
TEST(HostPoolPoisoning, WithoutItAFullClassKeepsTheNewestSpares) {
  Pool pool;
  pool.SetPoisoning(false);
  for (size_t size : {size_t{100}, size_t{4096}}) {
    SCOPED_TRACE(size);
    std::vector<void *> freed;
    for (int index = 0; index < 40; ++index) {
      freed.push_back(pool.Allocate(size));
      ASSERT_NE(freed.back(), nullptr);
    }
    for (void *block : freed) ASSERT_EQ(pool.Free(block), EFI_SUCCESS);
    std::vector<void *> again;
    for (size_t index = 0; index < freed.size(); ++index) {
      again.push_back(pool.Allocate(size));
      ASSERT_NE(again.back(), nullptr);
      std::memset(again.back(), 0x3C, size);
    }
    EXPECT_EQ(again[0], freed.back());
    EXPECT_EQ(again[1], freed[freed.size() - 2]);
    EXPECT_EQ(std::set<void *>(again.begin(), again.end()).size(), again.size());
    for (void *block : again) ASSERT_EQ(pool.Free(block), EFI_SUCCESS);
  }
  EXPECT_FALSE(pool.HasLeaks());
  EXPECT_TRUE(pool.Errors().empty());
}

TEST(HostPoolPoisoning, WithoutItGuardsAndSecondFreesAreStillSeen) {
  Pool pool;
  pool.SetPoisoning(false);
  auto *block = static_cast<unsigned char *>(pool.Allocate(4096));
  ASSERT_NE(block, nullptr);
  block[4096] = 0;  // one byte past the end
  EXPECT_EQ(pool.Free(block), EFI_SUCCESS);
  ASSERT_EQ(pool.Errors().size(), 1u);
  EXPECT_EQ(pool.Errors()[0].Kind, PoolErrorKind::GuardCorrupted);
  pool.ClearErrors();
  EXPECT_EQ(pool.Free(block), EFI_INVALID_PARAMETER);
  ASSERT_EQ(pool.Errors().size(), 1u);
  EXPECT_EQ(pool.Errors()[0].Kind, PoolErrorKind::ForeignFree);
}

TEST(HostPoolPoisoning, WithoutItFaultInjectionStillFails) {
  Pool pool;
  pool.SetPoisoning(false);
  void *spare = pool.Allocate(2048);
  ASSERT_EQ(pool.Free(spare), EFI_SUCCESS);
  pool.FailNth(1);
  EXPECT_EQ(pool.Allocate(2048), nullptr);
  EXPECT_EQ(pool.InjectedFailures(), 1u);
  void *block = pool.Allocate(2048);
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(pool.Free(block), EFI_SUCCESS);
}

TEST(HostPoolPoisoning, TurningItOffEmptiesTheQuarantine) {
  Pool pool;
  void *block = pool.Allocate(128);
  ASSERT_EQ(pool.Free(block), EFI_SUCCESS);
  pool.SetPoisoning(false);
  pool.VerifyQuarantine();
  EXPECT_TRUE(pool.Errors().empty());
  EXPECT_FALSE(pool.HasLeaks());
}

}  // namespace
}  // namespace tessaro::host
