#pragma once
// Boot-services pool and page memory of the host firmware.
//
// Every live allocation is tracked with its size, pool type and the caller
// that made it, so that a test can fail on a leak with a report that names
// the allocation. Frees of pointers the pool never handed out, or handed out
// and took back already, are recorded as errors (never a crash). Allocations
// can be made to fail on purpose to drive error paths.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "efi/efi_types.h"
#include "host/pointer_table.h"

namespace tessaro::host {

// One pool allocation as the pool sees it.
struct AllocationInfo {
  const void *Address = nullptr;
  size_t Size = 0;
  uint32_t Type = EfiBootServicesData; // an EFI_MEMORY_TYPE, or an OEM/OS value
  const void *Caller = nullptr;        // return address of the AllocatePool call
  std::string Tag;                     // innermost Pool::ScopedTag at the time, or ""
  uint64_t Sequence = 0;               // 1 for the first allocation attempt of the boot
};

// What a fault-injection predicate sees of an allocation about to be made.
struct AllocationRequest {
  size_t Size;
  uint32_t Type;
  const void *Caller;
  std::string_view Tag;
  uint64_t Sequence;   // attempt number since boot, from 1
  uint64_t SinceArmed; // attempt number since the injection was armed, from 1
};

enum class PoolErrorKind {
  DoubleFree,     // a pointer freed twice
  ForeignFree,    // a pointer the pool never returned (or an interior pointer)
  GuardCorrupted, // bytes just before or after the allocation were overwritten
  WriteAfterFree, // a freed block was written while it sat in quarantine
  BadPageFree,    // FreePages of an unknown address or a wrong page count
};

struct PoolError {
  PoolErrorKind Kind;
  const void *Address;
  const void *Caller;
  std::string Description;
};

const char *PoolErrorKindName(PoolErrorKind Kind);

class Pool {
public:
  Pool();
  ~Pool();
  Pool(const Pool &) = delete;
  Pool &operator=(const Pool &) = delete;

  // The AllocatePool / FreePool semantics of UEFI. Type is an
  // EFI_MEMORY_TYPE or an OEM/OS-reserved value (0x70000000 and up). Caller
  // is the return address recorded for the report; host code may pass null.
  EFI_STATUS Allocate(uint32_t Type, size_t Size, void **Buffer, const void *Caller = nullptr);
  EFI_STATUS Free(void *Buffer, const void *Caller = nullptr);

  // Convenience for host components: null on failure (also when injected).
  void *Allocate(size_t Size, uint32_t Type = EfiBootServicesData);

  // AllocatePages / FreePages: any address, page-aligned; tracked and
  // reported like pool memory but outside fault injection.
  EFI_STATUS AllocatePages(uint32_t AllocateType, uint32_t MemoryType, size_t Pages,
                           uint64_t *Memory);
  EFI_STATUS FreePages(uint64_t Memory, size_t Pages);

  // ---- fault injection (one mode at a time; arming resets the count) ----
  void FailNth(uint64_t N);  // the N-th attempt from now fails, once (N >= 1)
  void FailFrom(uint64_t N); // the N-th attempt from now and every later one fail
  void FailWhen(std::function<bool(const AllocationRequest &)> Predicate);
  void StopFailing();
  uint64_t InjectedFailures() const { return Injected; }

  // ---- counters ----
  uint64_t Attempts() const { return AttemptCount; }         // AllocatePool calls so far
  uint64_t TotalAllocations() const { return SuccessCount; } // successful ones so far
  size_t LiveCount() const { return Live.size() + LivePages.size(); }
  size_t LiveBytes() const { return LiveByteCount; }
  size_t PeakBytes() const { return PeakByteCount; }

  // ---- inspection ----
  bool Owns(const void *Buffer) const { return Live.Find(Buffer) != nullptr; }
  std::vector<AllocationInfo> LiveAllocations() const; // in allocation order
  bool HasLeaks() const { return LiveCount() != 0; }
  std::string LeakReport() const; // "" when nothing is live
  const std::vector<PoolError> &Errors() const { return ErrorList; }
  void ClearErrors() { ErrorList.clear(); }
  std::string ErrorReport() const;

  // Checks every freed block still in quarantine for writes made after its
  // FreePool (recorded as WriteAfterFree); eviction checks too, this is for
  // the end of a test.
  void VerifyQuarantine();

  // Poisoning: fresh blocks filled with 0xA5, freed ones with 0xDF and held
  // in quarantine, so that reads of uninitialised memory, writes after free
  // and double frees show. It costs three passes over every block, which on
  // a download path is most of the work; without it a freed block goes back
  // to malloc at once and a second free is reported as a foreign one. Guards,
  // accounting and fault injection stay either way. On by default; turning
  // it off empties the quarantine.
  void SetPoisoning(bool On);
  bool Poisoning() const { return PoisoningOn; }

  // Frees every live allocation without reporting (shutdown).
  void ReleaseAll();

  // Names the allocations made while it lives, e.g. "tcp4-child". Nests.
  class ScopedTag {
  public:
    ScopedTag(Pool &Owner, std::string Tag);
    ~ScopedTag();
    ScopedTag(const ScopedTag &) = delete;
    ScopedTag &operator=(const ScopedTag &) = delete;

  private:
    Pool &Owner;
  };

private:
  // Ordered so that the record has no padding: the table's slots stay small.
  struct Block {
    size_t Size;
    const void *Caller;
    uint64_t Sequence;
    uint32_t Type;
    uint32_t TagIndex;
  };
  struct QuarantinedBlock {
    void *User;
    size_t Size;
  };
  struct PageBlock {
    size_t Pages;
    uint32_t Type;
    uint64_t Sequence;
  };
  enum class FailMode { None, Nth, From, Predicate };

  bool ShouldFail(size_t Size, uint32_t Type, const void *Caller);
  void Record(PoolErrorKind Kind, const void *Address, const void *Caller, std::string Description);
  void Quarantine(void *User, size_t Size);
  void Evict();
  unsigned char *TakeSpare(size_t Class) {
    SpareList &List = Spares[Class];
    return List.Count == 0 ? nullptr : List.Blocks[--List.Count];
  }
  void KeepSpare(unsigned char *Raw, size_t Size);
  void DropSpares();
  uint32_t CurrentTag() const { return TagStack.empty() ? 0 : TagStack.back(); }
  uint32_t InternTag(const std::string &Tag);

  // The records of live blocks, by address. An open-addressing table: the
  // pool is asked for a dozen blocks per TLS record of a download, and a
  // node map's division and pointer chase per call cost more than the rest
  // of an allocation.
  PointerTable<Block> Live;
  std::map<uint64_t, PageBlock> LivePages;
  std::deque<QuarantinedBlock> Quarantined;
  std::unordered_set<const void *> QuarantinedSet;
  size_t QuarantinedBytes = 0;
  // Freed blocks kept for reuse while poisoning is off (raw, guards
  // included), by size class (see SpareClass), the most recently freed last.
  // Small blocks come and go many at a time (the names and values of a
  // parsed header block, two per field), larger ones one or two at a time:
  // a class keeps up to kManySpares blocks of up to kManySparesUpTo bytes,
  // kFewSpares larger ones.
  static constexpr size_t kFewSpares = 8;
  static constexpr size_t kManySpares = 32;
  static constexpr size_t kManySparesUpTo = 1024;
  struct SpareList {
    std::array<unsigned char *, kManySpares> Blocks;
    size_t Count = 0;
  };
  std::array<SpareList, 64> Spares;
  std::vector<PoolError> ErrorList;
  std::vector<std::string> Tags; // index 0 is the empty tag
  std::unordered_map<std::string, uint32_t> TagIndexes;
  std::vector<uint32_t> TagStack;

  bool PoisoningOn = true;
  FailMode Mode = FailMode::None;
  uint64_t FailAt = 0;
  uint64_t SinceArmed = 0;
  std::function<bool(const AllocationRequest &)> FailPredicate;
  uint64_t Injected = 0;

  uint64_t AttemptCount = 0;
  uint64_t SuccessCount = 0;
  size_t LiveByteCount = 0;
  size_t PeakByteCount = 0;
};

} // namespace tessaro::host
