// Tracked pool memory with guards, a quarantine for freed blocks, and
// allocation-failure injection.

#include "host/pool.h"

#include <dlfcn.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tessaro::host {

namespace {

// Guard bytes on both sides of every block; their size keeps the caller's
// pointer 16-byte aligned, as malloc's is.
constexpr size_t kGuardSize = 16;
constexpr unsigned char kGuardByte = 0xFD;
// Fresh pool memory is not zero in real firmware either: code that relies on
// it shows up as garbage rather than as luck.
constexpr unsigned char kFreshByte = 0xA5;
constexpr unsigned char kFreedByte = 0xDF;
// A freed block stays allocated (and poisoned) for a while so that a second
// free of it is recognised, not mistaken for the free of a new block that
// happens to reuse the address.
constexpr size_t kQuarantineBlocks = 4096;
constexpr size_t kQuarantineBytes = 16u << 20;
// Larger requests fail with EFI_OUT_OF_RESOURCES, as on a machine whose
// memory map has no such free range; it also keeps sanitizers from aborting
// on absurd sizes that overflowed in the caller.
constexpr size_t kLargestAllocation = 512u << 20;
constexpr size_t kPageSize = 4096;

bool IsValidPoolType(uint32_t Value) {
  if (Value >= static_cast<uint32_t>(EfiMaxMemoryType) && Value <= 0x6FFFFFFFu) {
    return false;
  }
  return Value != EfiConventionalMemory && Value != EfiPersistentMemory &&
         Value != EfiUnacceptedMemoryType;
}

unsigned char *BlockStart(const void *User) {
  return const_cast<unsigned char *>(static_cast<const unsigned char *>(User)) - kGuardSize;
}

constexpr unsigned char kGuardPattern[kGuardSize] = {
    kGuardByte, kGuardByte, kGuardByte, kGuardByte, kGuardByte, kGuardByte, kGuardByte, kGuardByte,
    kGuardByte, kGuardByte, kGuardByte, kGuardByte, kGuardByte, kGuardByte, kGuardByte, kGuardByte};

bool GuardsIntact(const void *User, size_t Size) {
  const unsigned char *Front = BlockStart(User);
  const unsigned char *Back = static_cast<const unsigned char *>(User) + Size;
  return std::memcmp(Front, kGuardPattern, kGuardSize) == 0 &&
         std::memcmp(Back, kGuardPattern, kGuardSize) == 0;
}

// Without poisoning, freed blocks wait for the next request of their size
// class: a transfer cycles through a dozen sizes (record headers and bodies,
// packet and storage records, list heads, plaintext), each one or two
// blocks at a time, and a malloc and free per block cost more than the rest
// of an allocation. Classes are a quarter of a power of two wide (16 bytes
// up to 64), so a block serves any request of its class and finding one is
// an index, not a search; a few wait per class, the newest taken first, its
// bytes likely still in the cache. Blocks above kSpareLargest go back to
// malloc at once, so spares never hold more than a few MiB.
constexpr size_t kSpareLargest = 256u << 10;

// The size class of a block of Size bytes, and the bytes every block of
// the class has room for.
constexpr size_t SpareClass(size_t Size) {
  if (Size <= 64) {
    return (Size + 15) / 16;
  }
  const unsigned Octave = 63u - static_cast<unsigned>(__builtin_clzll(Size - 1)); // 6 and up
  return 5 + (Octave - 6) * 4 + (((Size - 1) >> (Octave - 2)) & 3);
}

constexpr size_t ClassCapacity(size_t Size) {
  if (Size <= 64) {
    return (Size + 15) & ~size_t{15};
  }
  const unsigned Octave = 63u - static_cast<unsigned>(__builtin_clzll(Size - 1));
  const size_t Step = size_t{1} << (Octave - 2);
  return ((Size - 1) | (Step - 1)) + 1;
}

std::string DescribeAddress(const void *Address) {
  char Text[256];
  Dl_info Info{};
  if (Address != nullptr && dladdr(Address, &Info) != 0 && Info.dli_fname != nullptr) {
    const char *Module = std::strrchr(Info.dli_fname, '/');
    Module = Module != nullptr ? Module + 1 : Info.dli_fname;
    if (Info.dli_sname != nullptr) {
      std::snprintf(Text, sizeof(Text), "%p (%s+0x%" PRIxPTR " in %s)", Address, Info.dli_sname,
                    reinterpret_cast<uintptr_t>(Address) -
                        reinterpret_cast<uintptr_t>(Info.dli_saddr),
                    Module);
    } else {
      std::snprintf(Text, sizeof(Text), "%p (%s+0x%" PRIxPTR ")", Address, Module,
                    reinterpret_cast<uintptr_t>(Address) -
                        reinterpret_cast<uintptr_t>(Info.dli_fbase));
    }
  } else {
    std::snprintf(Text, sizeof(Text), "%p", Address);
  }
  return Text;
}

} // namespace

const char *PoolErrorKindName(PoolErrorKind Kind) {
  switch (Kind) {
  case PoolErrorKind::DoubleFree:
    return "double free";
  case PoolErrorKind::ForeignFree:
    return "free of a pointer the pool did not allocate";
  case PoolErrorKind::GuardCorrupted:
    return "guard bytes overwritten";
  case PoolErrorKind::WriteAfterFree:
    return "write after free";
  case PoolErrorKind::BadPageFree:
    return "bad FreePages";
  }
  return "pool error";
}

Pool::Pool() {
  Tags.emplace_back();
  TagIndexes.emplace("", 0);
}

Pool::~Pool() {
  ReleaseAll();
}

bool Pool::ShouldFail(size_t Size, uint32_t Type, const void *Caller) {
  if (Mode == FailMode::None) {
    return false;
  }
  ++SinceArmed;
  bool Fail = false;
  switch (Mode) {
  case FailMode::None:
    break;
  case FailMode::Nth:
    Fail = SinceArmed == FailAt;
    break;
  case FailMode::From:
    Fail = SinceArmed >= FailAt;
    break;
  case FailMode::Predicate: {
    AllocationRequest Request{Size, Type, Caller, Tags[CurrentTag()], AttemptCount, SinceArmed};
    Fail = FailPredicate(Request);
    break;
  }
  }
  if (Fail) {
    ++Injected;
  }
  return Fail;
}

EFI_STATUS Pool::Allocate(uint32_t Type, size_t Size, void **Buffer, const void *Caller) {
  if (Buffer == nullptr || !IsValidPoolType(Type)) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = nullptr;
  ++AttemptCount;
  if ((Mode != FailMode::None && ShouldFail(Size, Type, Caller)) || Size > kLargestAllocation) {
    return EFI_OUT_OF_RESOURCES;
  }
  const bool MaySpare = !PoisoningOn && Size <= kSpareLargest;
  unsigned char *Raw = MaySpare ? TakeSpare(SpareClass(Size)) : nullptr;
  if (Raw == nullptr) {
    // A block that may become a spare gets its class's room.
    const size_t Room = MaySpare ? ClassCapacity(Size) : Size;
    Raw = static_cast<unsigned char *>(std::malloc(Room + 2 * kGuardSize));
  }
  if (Raw == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memset(Raw, kGuardByte, kGuardSize);
  if (PoisoningOn) {
    std::memset(Raw + kGuardSize, kFreshByte, Size);
  }
  std::memset(Raw + kGuardSize + Size, kGuardByte, kGuardSize);
  void *User = Raw + kGuardSize;
  Live.Insert(User, Block{Size, Caller, AttemptCount, Type, CurrentTag()});
  ++SuccessCount;
  LiveByteCount += Size;
  PeakByteCount = std::max(PeakByteCount, LiveByteCount);
  *Buffer = User;
  return EFI_SUCCESS;
}

void *Pool::Allocate(size_t Size, uint32_t Type) {
  void *Buffer = nullptr;
  return Allocate(Type, Size, &Buffer, __builtin_return_address(0)) == EFI_SUCCESS ? Buffer
                                                                                   : nullptr;
}

namespace {
// The oldest spare of a full class makes room. Out of line: it is rare,
// and keeping free() out of KeepSpare lets the usual path inline.
template <typename List> [[gnu::noinline]] void DropOldestSpare(List &Full) {
  std::free(Full.Blocks[0]);
  std::copy(Full.Blocks.begin() + 1, Full.Blocks.begin() + Full.Count, Full.Blocks.begin());
  --Full.Count;
}
} // namespace

void Pool::KeepSpare(unsigned char *Raw, size_t Size) {
  if (Size > kSpareLargest) {
    std::free(Raw);
    return;
  }
  static_assert(ClassCapacity(kManySparesUpTo) == kManySparesUpTo, "the limit is one per class");
  SpareList &List = Spares[SpareClass(Size)];
  if (List.Count == (Size <= kManySparesUpTo ? kManySpares : kFewSpares)) {
    DropOldestSpare(List);
  }
  List.Blocks[List.Count++] = Raw;
}

EFI_STATUS Pool::Free(void *Buffer, const void *Caller) {
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Block Freed;
  if (!Live.Take(Buffer, Freed)) {
    if (QuarantinedSet.count(Buffer) != 0) {
      Record(PoolErrorKind::DoubleFree, Buffer, Caller, "FreePool of a block already freed");
    } else {
      Record(PoolErrorKind::ForeignFree, Buffer, Caller,
             "FreePool of a pointer the pool never returned");
    }
    return EFI_INVALID_PARAMETER;
  }
  if (!GuardsIntact(Buffer, Freed.Size)) {
    Record(PoolErrorKind::GuardCorrupted, Buffer, Freed.Caller,
           "allocation #" + std::to_string(Freed.Sequence) + " of " + std::to_string(Freed.Size) +
               " bytes was written outside its bounds");
  }
  LiveByteCount -= Freed.Size;
  if (PoisoningOn) {
    Quarantine(Buffer, Freed.Size);
  } else {
    KeepSpare(BlockStart(Buffer), Freed.Size);
  }
  return EFI_SUCCESS;
}

void Pool::SetPoisoning(bool On) {
  PoisoningOn = On;
  if (!On) {
    while (!Quarantined.empty()) {
      Evict();
    }
  }
  DropSpares();
}

void Pool::DropSpares() {
  for (SpareList &List : Spares) {
    for (size_t Index = 0; Index < List.Count; ++Index) {
      std::free(List.Blocks[Index]);
    }
    List.Count = 0;
  }
}

void Pool::Quarantine(void *User, size_t Size) {
  std::memset(User, kFreedByte, Size);
  Quarantined.push_back({User, Size});
  QuarantinedSet.insert(User);
  QuarantinedBytes += Size;
  while (Quarantined.size() > kQuarantineBlocks || QuarantinedBytes > kQuarantineBytes) {
    Evict();
  }
}

namespace {
// Every byte is kFreedByte when the first is and each equals the next;
// memcmp does the second part many bytes at a time, where a loop over the
// bytes would cost more than all the copies a block usually sees.
bool StillPoisoned(const void *User, size_t Size) {
  const auto *Bytes = static_cast<const unsigned char *>(User);
  return Size == 0 || (Bytes[0] == kFreedByte && std::memcmp(Bytes, Bytes + 1, Size - 1) == 0);
}
} // namespace

void Pool::VerifyQuarantine() {
  for (QuarantinedBlock &Q : Quarantined) {
    if (!StillPoisoned(Q.User, Q.Size)) {
      Record(PoolErrorKind::WriteAfterFree, Q.User, nullptr,
             "a freed block of " + std::to_string(Q.Size) + " bytes was written after FreePool");
      std::memset(Q.User, kFreedByte, Q.Size); // report each write once
    }
  }
}

void Pool::Evict() {
  QuarantinedBlock Oldest = Quarantined.front();
  Quarantined.pop_front();
  QuarantinedSet.erase(Oldest.User);
  QuarantinedBytes -= Oldest.Size;
  if (!StillPoisoned(Oldest.User, Oldest.Size)) {
    Record(PoolErrorKind::WriteAfterFree, Oldest.User, nullptr,
           "a freed block of " + std::to_string(Oldest.Size) + " bytes was written after FreePool");
  }
  std::free(BlockStart(Oldest.User));
}

EFI_STATUS Pool::AllocatePages(uint32_t Type, uint32_t MemoryType, size_t Pages, uint64_t *Memory) {
  if (Memory == nullptr || Pages == 0 || !IsValidPoolType(MemoryType) || Type >= MaxAllocateType) {
    return EFI_INVALID_PARAMETER;
  }
  if (Type == AllocateAddress) {
    return EFI_NOT_FOUND; // the host cannot place memory at a given address
  }
  if (Pages > kLargestAllocation / kPageSize) {
    return EFI_OUT_OF_RESOURCES;
  }
  void *Raw = std::aligned_alloc(kPageSize, Pages * kPageSize);
  if (Raw == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  uint64_t Address = reinterpret_cast<uintptr_t>(Raw);
  if (Type == AllocateMaxAddress && Address + Pages * kPageSize - 1 > *Memory) {
    std::free(Raw);
    return EFI_NOT_FOUND;
  }
  std::memset(Raw, kFreshByte, Pages * kPageSize);
  LivePages.emplace(Address, PageBlock{Pages, MemoryType, ++AttemptCount});
  LiveByteCount += Pages * kPageSize;
  PeakByteCount = std::max(PeakByteCount, LiveByteCount);
  *Memory = Address;
  return EFI_SUCCESS;
}

EFI_STATUS Pool::FreePages(uint64_t Memory, size_t Pages) {
  auto Found = LivePages.find(Memory);
  if (Found == LivePages.end()) {
    Record(PoolErrorKind::BadPageFree, reinterpret_cast<const void *>(Memory), nullptr,
           "FreePages of an address AllocatePages did not return");
    return EFI_NOT_FOUND;
  }
  if (Found->second.Pages != Pages) {
    Record(PoolErrorKind::BadPageFree, reinterpret_cast<const void *>(Memory), nullptr,
           "FreePages with " + std::to_string(Pages) + " pages of a block of " +
               std::to_string(Found->second.Pages));
    return EFI_INVALID_PARAMETER;
  }
  LiveByteCount -= Pages * kPageSize;
  std::free(reinterpret_cast<void *>(Memory));
  LivePages.erase(Found);
  return EFI_SUCCESS;
}

void Pool::FailNth(uint64_t N) {
  Mode = FailMode::Nth;
  FailAt = N;
  SinceArmed = 0;
}

void Pool::FailFrom(uint64_t N) {
  Mode = FailMode::From;
  FailAt = N;
  SinceArmed = 0;
}

void Pool::FailWhen(std::function<bool(const AllocationRequest &)> Predicate) {
  Mode = FailMode::Predicate;
  FailPredicate = std::move(Predicate);
  SinceArmed = 0;
}

void Pool::StopFailing() {
  Mode = FailMode::None;
  FailPredicate = nullptr;
  SinceArmed = 0;
}

std::vector<AllocationInfo> Pool::LiveAllocations() const {
  std::vector<AllocationInfo> Result;
  Result.reserve(Live.size() + LivePages.size());
  Live.ForEach([&](const void *Address, const Block &B) {
    Result.push_back({Address, B.Size, B.Type, B.Caller, Tags[B.TagIndex], B.Sequence});
  });
  for (const auto &[Address, P] : LivePages) {
    Result.push_back({reinterpret_cast<const void *>(Address), P.Pages * kPageSize, P.Type, nullptr,
                      "pages", P.Sequence});
  }
  std::sort(Result.begin(), Result.end(), [](const AllocationInfo &A, const AllocationInfo &B) {
    return A.Sequence < B.Sequence;
  });
  return Result;
}

std::string Pool::LeakReport() const {
  if (!HasLeaks()) {
    return {};
  }
  std::vector<AllocationInfo> Leaks = LiveAllocations();
  std::string Report = std::to_string(Leaks.size()) + " pool allocation(s) still live, " +
                       std::to_string(LiveByteCount) + " bytes:\n";
  for (const AllocationInfo &Leak : Leaks) {
    char Line[128];
    std::snprintf(Line, sizeof(Line), "  #%-6" PRIu64 " %8zu bytes  type %u  at %p", Leak.Sequence,
                  Leak.Size, static_cast<unsigned>(Leak.Type), Leak.Address);
    Report += Line;
    if (Leak.Caller != nullptr) {
      Report += "  from " + DescribeAddress(Leak.Caller);
    }
    if (!Leak.Tag.empty()) {
      Report += "  [" + Leak.Tag + "]";
    }
    Report += '\n';
  }
  return Report;
}

std::string Pool::ErrorReport() const {
  std::string Report;
  for (const PoolError &E : ErrorList) {
    char Line[64];
    std::snprintf(Line, sizeof(Line), "%p", E.Address);
    Report += std::string("pool error: ") + PoolErrorKindName(E.Kind) + " at " + Line + ": " +
              E.Description;
    if (E.Caller != nullptr) {
      Report += " (caller " + DescribeAddress(E.Caller) + ")";
    }
    Report += '\n';
  }
  return Report;
}

void Pool::Record(PoolErrorKind Kind, const void *Address, const void *Caller,
                  std::string Description) {
  ErrorList.push_back({Kind, Address, Caller, std::move(Description)});
}

void Pool::ReleaseAll() {
  Live.ForEach([](const void *Address, const Block &) { std::free(BlockStart(Address)); });
  Live.Clear();
  for (auto &[Address, P] : LivePages) {
    std::free(reinterpret_cast<void *>(Address));
  }
  LivePages.clear();
  LiveByteCount = 0;
  while (!Quarantined.empty()) {
    Evict();
  }
  DropSpares();
}

uint32_t Pool::InternTag(const std::string &Tag) {
  auto Found = TagIndexes.find(Tag);
  if (Found != TagIndexes.end()) {
    return Found->second;
  }
  uint32_t Index = static_cast<uint32_t>(Tags.size());
  Tags.push_back(Tag);
  TagIndexes.emplace(Tag, Index);
  return Index;
}

Pool::ScopedTag::ScopedTag(Pool &TagOwner, std::string Tag) : Owner(TagOwner) {
  Owner.TagStack.push_back(Owner.InternTag(Tag));
}

Pool::ScopedTag::~ScopedTag() {
  Owner.TagStack.pop_back();
}

} // namespace tessaro::host
