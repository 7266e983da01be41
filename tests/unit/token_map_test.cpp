// The token map's stock rules: batches of 64, a limited pool, recycling,
// removal during a walk, clean-up.

#include <gtest/gtest.h>

#include <vector>

#include "support/firmware_fixture.h"
#include "support/token_map.h"

namespace {

// The fixture points gBS at a booted firmware and fails the test on leaks
// and pool errors.
class TokenMapTest : public tessaro::host::FirmwareTest {
protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    // Taken after the firmware has started and before the map exists, so Live() - Baseline counts
    // what the map holds.
    Baseline = Live();
    TokenMapInit(&Map);
  }
  void TearDown() override {
    // Ends a failure set by the test before anything is torn down. The map is then cleaned ahead
    // of the base class, whose leak check would otherwise count its items.
    pool().StopFailing();
    TokenMapClean(&Map);
    FirmwareTest::TearDown();
  }

  // Distinct keys and values: the map never reads what they point at.
  static VOID *Key(UINTN N) { return reinterpret_cast<VOID *>(0x1000 + 16 * N); }
  // Keys and values stay apart for N below 2048: Key(2048) is 0x1000 + 0x8000 = 0x9000, which
  // equals Value(0).
  static VOID *Value(UINTN N) { return reinterpret_cast<VOID *>(0x9000 + 16 * N); }

  uint64_t Allocations() { return pool().TotalAllocations(); }
  // Counts failed requests too, unlike the total of allocations, so it can show that a refill was
  // tried and got nothing.
  uint64_t Attempts() { return pool().Attempts(); }
  size_t Live() { return pool().LiveCount(); }

  // Follows the links from the list head until they lead back to it; the head is no item and must
  // not be converted to one.
  std::vector<VOID *> KeysInOrder() {
    std::vector<VOID *> Keys;
    for (ListEntry *L = Map.Items.ForwardLink; L != &Map.Items; L = L->ForwardLink) {
      Keys.push_back(CONTAINING_RECORD(L, TokenMapItem, Link)->Key);
    }
    return Keys;
  }

  size_t Baseline = 0;  // what the firmware itself holds
  TokenMap Map;
};

TEST_F(TokenMapTest, StockIsRefilledInBatchesOf64) {
  uint64_t Before = Allocations();
  ASSERT_EQ(TokenMapInsert(&Map, Key(0), Value(0)), EFI_SUCCESS);
  // Each item is an allocation of its own, so one insertion into an empty stock costs 64 of them.
  EXPECT_EQ(Allocations() - Before, 64u);

  for (UINTN N = 1; N < 64; ++N) {
    ASSERT_EQ(TokenMapInsert(&Map, Key(N), Value(N)), EFI_SUCCESS);
  }
  EXPECT_EQ(Allocations() - Before, 64u) << "64 outstanding tokens need one batch";

  ASSERT_EQ(TokenMapInsert(&Map, Key(64), Value(64)), EFI_SUCCESS);
  EXPECT_EQ(Allocations() - Before, 128u) << "the 65th starts a second batch";
  EXPECT_EQ(Map.ItemCount, 65u);
}

TEST_F(TokenMapTest, LimitedPoolKeepsAPartialRefill) {
  pool().FailFrom(11);  // room for ten items
  for (UINTN N = 0; N < 10; ++N) {
    ASSERT_EQ(TokenMapInsert(&Map, Key(N), Value(N)), EFI_SUCCESS) << "insertion " << N;
  }
  // The first insertion already took all ten: its refill failed at the eleventh request, kept what
  // it had and still succeeded. The other nine were served from the stock.
  EXPECT_EQ(Live() - Baseline, 10u);

  // A refill gives up at its first failed request, so the difference is 1 and not 64.
  uint64_t AttemptsBefore = Attempts();
  EXPECT_EQ(TokenMapInsert(&Map, Key(10), Value(10)), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Attempts() - AttemptsBefore, 1u) << "the 11th insertion tries a new refill";
  EXPECT_EQ(Map.ItemCount, 10u);

  // Freeing one slot makes the stock serve again without the pool.
  TokenMapRemove(&Map, TokenMapHeadItem(&Map));
  EXPECT_EQ(TokenMapInsert(&Map, Key(11), Value(11)), EFI_SUCCESS);
}

TEST_F(TokenMapTest, NoPoolLeavesTheMapUnchanged) {
  pool().FailFrom(1);
  EXPECT_EQ(TokenMapInsert(&Map, Key(0), Value(0)), EFI_OUT_OF_RESOURCES);
  // The outcome is checked through the count and the lists below, which must be as if neither
  // insertion had been made.
  TokenMapInsertHead(&Map, Key(1), Value(1));
  EXPECT_EQ(Map.ItemCount, 0u);
  EXPECT_TRUE(IsListEmpty(&Map.Items));
  EXPECT_TRUE(IsListEmpty(&Map.SpareItems));
  EXPECT_EQ(TokenMapHeadItem(&Map), nullptr);
  EXPECT_EQ(Live(), Baseline);
}

TEST_F(TokenMapTest, RemovedItemIsTheNextOneUsed) {
  ASSERT_EQ(TokenMapInsert(&Map, Key(0), Value(0)), EFI_SUCCESS);
  ASSERT_EQ(TokenMapInsert(&Map, Key(1), Value(1)), EFI_SUCCESS);
  // The pointer is still valid after the removal, because the item moves to the spare list and is
  // not freed. That allows the comparison with the tail item below.
  TokenMapItem *First = TokenMapFind(&Map, Key(0));
  ASSERT_NE(First, nullptr);
  TokenMapRemove(&Map, First);
  EXPECT_EQ(Map.ItemCount, 1u);
  EXPECT_EQ(TokenMapFind(&Map, Key(0)), nullptr);

  uint64_t Before = Allocations();
  ASSERT_EQ(TokenMapInsert(&Map, Key(2), Value(2)), EFI_SUCCESS);
  EXPECT_EQ(TokenMapTailItem(&Map), First) << "the recycled item heads the spare list";
  EXPECT_EQ(First->Key, Key(2));
  EXPECT_EQ(First->Value, Value(2));
  EXPECT_EQ(Allocations(), Before);
}

TEST_F(TokenMapTest, OrderFindAndInsertHead) {
  EXPECT_EQ(TokenMapHeadItem(&Map), nullptr);
  EXPECT_EQ(TokenMapTailItem(&Map), nullptr);
  ASSERT_EQ(TokenMapInsert(&Map, Key(0), Value(0)), EFI_SUCCESS);
  ASSERT_EQ(TokenMapInsert(&Map, Key(1), Value(1)), EFI_SUCCESS);
  // The map does not refuse a duplicate key; Find returns the oldest.
  ASSERT_EQ(TokenMapInsert(&Map, Key(0), Value(7)), EFI_SUCCESS);
  TokenMapInsertHead(&Map, Key(5), Value(5));

  // Insert appends and gives 0, 1, 0; InsertHead then puts 5 in front. The search runs from the
  // head, so key 0 finds Value(0) and not the later Value(7).
  EXPECT_EQ(KeysInOrder(), (std::vector<VOID *>{Key(5), Key(0), Key(1), Key(0)}));
  EXPECT_EQ(TokenMapFind(&Map, Key(0))->Value, Value(0));
  EXPECT_EQ(TokenMapHeadItem(&Map)->Key, Key(5));
  EXPECT_EQ(TokenMapTailItem(&Map)->Value, Value(7));
  EXPECT_EQ(TokenMapFind(&Map, Key(9)), nullptr);
  EXPECT_EQ(Map.ItemCount, 4u);
}

// Passed as the walk's context: the first field is the result, the others tell the callback how to
// behave.
struct WalkLog {
  std::vector<VOID *> Visited;
  bool RemoveEach = false;
  UINTN StopAt = SIZE_MAX;       // visit index that returns StopStatus
  EFI_STATUS StopStatus = EFI_SUCCESS;
};

EFI_STATUS EFIAPI RecordingCallback(TokenMap *Map, TokenMapItem *Item, VOID *Context) {
  auto *Log = static_cast<WalkLog *>(Context);
  // Taken before the key is added, so the first visit has index 0. The key is also saved before a
  // removal, after which the item belongs to the spare list.
  UINTN Index = Log->Visited.size();
  Log->Visited.push_back(Item->Key);
  if (Log->RemoveEach) {
    TokenMapRemove(Map, Item);
  }
  return Index == Log->StopAt ? Log->StopStatus : EFI_SUCCESS;
}

TEST_F(TokenMapTest, WalkThatRemovesEveryItemVisitsEachOnce) {
  for (UINTN N = 0; N < 5; ++N) {
    ASSERT_EQ(TokenMapInsert(&Map, Key(N), Value(N)), EFI_SUCCESS);
  }
  WalkLog Log;
  Log.RemoveEach = true;
  // The callback unlinks the item it is given, so the walk must not depend on that item's links
  // afterwards. Five visits in order show that it went on through the list in use.
  EXPECT_EQ(TokenMapIterate(&Map, RecordingCallback, &Log), EFI_SUCCESS);
  EXPECT_EQ(Log.Visited, (std::vector<VOID *>{Key(0), Key(1), Key(2), Key(3), Key(4)}));
  EXPECT_EQ(Map.ItemCount, 0u);
  EXPECT_TRUE(IsListEmpty(&Map.Items));
}

TEST_F(TokenMapTest, WalkStopsOnErrorsOnly) {
  struct Case {
    const char *Name;
    EFI_STATUS Returned;
    size_t Visits;
    EFI_STATUS Result;
  };
  // StopAt is 1, so the second visit returns the status. An error ends the walk there, after 2
  // visits, and becomes its result. A warning is dropped: all 4 items are visited and the result
  // is success.
  const Case Cases[] = {
      {"warning goes on", EFI_WARN_BUFFER_TOO_SMALL, 4, EFI_SUCCESS},
      {"error stops", EFI_ABORTED, 2, EFI_ABORTED},
  };
  for (UINTN N = 0; N < 4; ++N) {
    ASSERT_EQ(TokenMapInsert(&Map, Key(N), Value(N)), EFI_SUCCESS);
  }
  for (const Case &C : Cases) {
    WalkLog Log;
    Log.StopAt = 1;
    Log.StopStatus = C.Returned;
    EXPECT_EQ(TokenMapIterate(&Map, RecordingCallback, &Log), C.Result) << C.Name;
    EXPECT_EQ(Log.Visited.size(), C.Visits) << C.Name;
  }

  // Needs no clean-up, since nothing is inserted and an initialised map holds no pool memory.
  TokenMap Empty;
  TokenMapInit(&Empty);
  WalkLog Log;
  EXPECT_EQ(TokenMapIterate(&Empty, RecordingCallback, &Log), EFI_SUCCESS);
  EXPECT_TRUE(Log.Visited.empty());
}

TEST_F(TokenMapTest, CleanFreesItemsInUseAndSpare) {
  for (UINTN N = 0; N < 3; ++N) {
    ASSERT_EQ(TokenMapInsert(&Map, Key(N), Value(N)), EFI_SUCCESS);
  }
  EXPECT_EQ(Live() - Baseline, 64u) << "3 items in use, 61 spare";
  // Both lists are freed, the 61 spare items as well as the 3 in use, which brings the pool back
  // to the baseline.
  TokenMapClean(&Map);
  EXPECT_EQ(Live(), Baseline);
  EXPECT_EQ(Map.ItemCount, 0u);
  EXPECT_TRUE(IsListEmpty(&Map.Items));
  EXPECT_TRUE(IsListEmpty(&Map.SpareItems));

  // Still a valid map: the next insertion refills it.
  ASSERT_EQ(TokenMapInsert(&Map, Key(9), Value(9)), EFI_SUCCESS);
  // The stock was emptied too, so a single insertion takes a full batch again; TearDown frees it.
  EXPECT_EQ(Live() - Baseline, 64u);
}

}  // namespace
