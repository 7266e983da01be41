#pragma once
// A table from pointers to small records, for the pool's live blocks: open
// addressing with linear probing in a power-of-two array, so that a lookup
// is a multiply, a shift and, nearly always, one cache line, where a node
// map costs a division and a node chase per call. Erasing shifts the
// following entries back instead of leaving tombstones, so the table never
// fills with dead slots however many blocks come and go.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaro::host {

template <typename Value> class PointerTable {
public:
  PointerTable() : Slots(kInitialCapacity) {}

  size_t size() const { return Count; }
  bool empty() const { return Count == 0; }

  Value *Find(const void *Key) {
    for (size_t I = Home(Key);; I = Next(I)) {
      if (Slots[I].Key == Key) {
        return &Slots[I].Item;
      }
      if (Slots[I].Key == nullptr) {
        return nullptr;
      }
    }
  }
  const Value *Find(const void *Key) const { return const_cast<PointerTable *>(this)->Find(Key); }

  // Key must not be null nor in the table already.
  void Insert(const void *Key, const Value &Item) {
    if ((Count + 1) * 2 > Slots.size()) {
      Grow();
    }
    size_t I = Home(Key);
    while (Slots[I].Key != nullptr) {
      I = Next(I);
    }
    Slots[I] = Slot{Key, Item};
    ++Count;
  }

  // False when Key is not in the table.
  bool Erase(const void *Key) {
    size_t Hole = Home(Key);
    while (Slots[Hole].Key != Key) {
      if (Slots[Hole].Key == nullptr) {
        return false;
      }
      Hole = Next(Hole);
    }
    // Entries after the hole whose home lies at or before it move into it,
    // so that every entry stays reachable from its home without gaps.
    for (size_t I = Next(Hole); Slots[I].Key != nullptr; I = Next(I)) {
      const size_t Wanted = Home(Slots[I].Key);
      const bool Movable = Hole <= I ? (Wanted <= Hole || Wanted > I) : (Wanted <= Hole && Wanted > I);
      if (Movable) {
        Slots[Hole] = Slots[I];
        Hole = I;
      }
    }
    Slots[Hole] = Slot{};
    --Count;
    return true;
  }

  template <typename Visit> void ForEach(Visit &&Each) const {
    for (const Slot &S : Slots) {
      if (S.Key != nullptr) {
        Each(S.Key, S.Item);
      }
    }
  }

  void Clear() {
    Slots.assign(kInitialCapacity, Slot{});
    Count = 0;
  }

private:
  static constexpr size_t kInitialCapacity = 64;
  struct Slot {
    const void *Key = nullptr;
    Value Item{};
  };

  size_t Home(const void *Key) const {
    // Fibonacci hashing: the multiply mixes the low bits, which are mostly
    // alignment zeros, into the high ones the shift keeps.
    const uint64_t Mixed = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(Key)) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(Mixed >> Shift());
  }
  size_t Next(size_t I) const { return (I + 1) & (Slots.size() - 1); }
  unsigned Shift() const { return 64 - static_cast<unsigned>(__builtin_ctzll(Slots.size())); }

  void Grow() {
    std::vector<Slot> Old(Slots.size() * 2);
    Old.swap(Slots);
    Count = 0;
    for (const Slot &S : Old) {
      if (S.Key != nullptr) {
        Insert(S.Key, S.Item);
      }
    }
  }

  std::vector<Slot> Slots;
  size_t Count = 0;
};

} // namespace tessaro::host
