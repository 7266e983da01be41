#pragma once
// A table from pointers to small records, for the pool's live blocks: open
// addressing with linear probing in a power-of-two array, so that a lookup
// is a multiply, a shift and, nearly always, one cache line, where a node
// map costs a division and a node chase per call. Erasing shifts the
// following entries back instead of leaving tombstones, so the table never
// fills with dead slots however many blocks come and go.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tessaro::host {

template <typename Value> class PointerTable {
public:
  PointerTable() { Reset(kInitialCapacity); }

  size_t size() const { return Count; }
  bool empty() const { return Count == 0; }

  Value *Find(const void *Key) {
    const size_t I = SlotOf(Key);
    return Slots[I].Key == Key ? &Slots[I].Item : nullptr;
  }
  const Value *Find(const void *Key) const { return const_cast<PointerTable *>(this)->Find(Key); }

  // Key must not be null nor in the table already.
  void Insert(const void *Key, const Value &Item) {
    if ((Count + 1) * 2 > Mask + 1) {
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
    const size_t Hole = SlotOf(Key);
    if (Slots[Hole].Key != Key) {
      return false;
    }
    Vacate(Hole);
    return true;
  }

  // Erase that hands the record over: one probe where Find and then Erase
  // would make two. False (Out untouched) when Key is not in the table.
  bool Take(const void *Key, Value &Out) {
    const size_t Hole = SlotOf(Key);
    if (Slots[Hole].Key != Key) {
      return false;
    }
    Out = Slots[Hole].Item;
    Vacate(Hole);
    return true;
  }

  template <typename Visit> void ForEach(Visit &&Each) const {
    for (size_t I = 0; I <= Mask; ++I) {
      if (Slots[I].Key != nullptr) {
        Each(Slots[I].Key, Slots[I].Item);
      }
    }
  }

  void Clear() {
    Reset(kInitialCapacity);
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
    return static_cast<size_t>(Mixed >> Shift);
  }
  size_t Next(size_t I) const { return (I + 1) & Mask; }

  // The slot that holds Key, or the empty slot that ends its probe.
  size_t SlotOf(const void *Key) const {
    size_t I = Home(Key);
    while (Slots[I].Key != Key && Slots[I].Key != nullptr) {
      I = Next(I);
    }
    return I;
  }

  // Entries after the hole whose home lies at or before it move into it,
  // so that every entry stays reachable from its home without gaps.
  void Vacate(size_t Hole) {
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
  }

  // Capacity is a power of two; the mask and shift follow from it once
  // here rather than on every probe.
  void Reset(size_t Capacity) {
    Slots = std::make_unique<Slot[]>(Capacity);
    Mask = Capacity - 1;
    Shift = 64 - static_cast<unsigned>(__builtin_ctzll(Capacity));
  }

  // Out of line, so that Insert's usual path inlines into its callers.
  [[gnu::noinline]] void Grow() {
    std::unique_ptr<Slot[]> Old = std::move(Slots);
    const size_t OldCapacity = Mask + 1;
    Reset(OldCapacity * 2);
    Count = 0;
    for (size_t I = 0; I < OldCapacity; ++I) {
      if (Old[I].Key != nullptr) {
        Insert(Old[I].Key, Old[I].Item);
      }
    }
  }

  std::unique_ptr<Slot[]> Slots;
  size_t Mask = 0;
  unsigned Shift = 0;
  size_t Count = 0;
};

} // namespace tessaro::host
