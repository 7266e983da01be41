// The pool's table of live blocks against a std::map doing the same: keys
// that collide, erasing (or taking) in an order that wraps around the array
// and makes entries move back, and growth, must never lose or invent an
// entry.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "host/pointer_table.h"

namespace tessaro::host {
namespace {

const void *Key(uintptr_t N) { return reinterpret_cast<const void *>(N); }

void ExpectSame(const PointerTable<uint64_t> &Table, const std::map<const void *, uint64_t> &Model) {
  ASSERT_EQ(Table.size(), Model.size());
  for (const auto &[K, V] : Model) {
    const uint64_t *Found = Table.Find(K);
    ASSERT_NE(Found, nullptr) << K;
    EXPECT_EQ(*Found, V);
  }
  size_t Visited = 0;
  Table.ForEach([&](const void *K, uint64_t V) {
    ++Visited;
    auto It = Model.find(K);
    ASSERT_NE(It, Model.end()) << K;
    EXPECT_EQ(It->second, V);
  });
  EXPECT_EQ(Visited, Model.size());
}

TEST(HostPointerTable, StaysTheSameAsAMapThroughInsertsAndErases) {
  struct Case {
    const char *name;
    uintptr_t stride;  // keys 16-byte aligned like pool blocks, or far apart
    size_t live;       // entries kept at once
  };
  const Case cases[] = {{"pool-like", 16, 12}, {"page-apart", 4096, 40}, {"many", 48, 3000}};
  for (const Case &C : cases) {
    SCOPED_TRACE(C.name);
    PointerTable<uint64_t> Table;
    std::map<const void *, uint64_t> Model;
    std::mt19937_64 Random(7);
    std::vector<const void *> Keys;
    for (uint64_t Step = 0; Step < 20000; ++Step) {
      if (Keys.size() < C.live && (Random() % 3 != 0 || Keys.empty())) {
        const void *K = Key(0x100000 + C.stride * (Random() % 100000 + 1));
        if (Model.count(K) != 0) continue;
        Table.Insert(K, Step);
        Model[K] = Step;
        Keys.push_back(K);
      } else {
        // Erase, or Take, which must hand over the record it removes.
        const size_t At = Random() % Keys.size();
        if (Step % 2 == 0) {
          EXPECT_TRUE(Table.Erase(Keys[At]));
        } else {
          uint64_t Taken = ~uint64_t{0};
          EXPECT_TRUE(Table.Take(Keys[At], Taken));
          EXPECT_EQ(Taken, Model[Keys[At]]);
        }
        Model.erase(Keys[At]);
        Keys[At] = Keys.back();
        Keys.pop_back();
      }
      if (Step % 997 == 0) ExpectSame(Table, Model);
    }
    ExpectSame(Table, Model);
    EXPECT_FALSE(Table.Erase(Key(0x10)));
    uint64_t Untouched = 99;
    EXPECT_FALSE(Table.Take(Key(0x10), Untouched));
    EXPECT_EQ(Untouched, 99u);
    EXPECT_EQ(Table.Find(Key(0x10)), nullptr);
    Table.Clear();
    EXPECT_TRUE(Table.empty());
  }
}

}  // namespace
}  // namespace tessaro::host
