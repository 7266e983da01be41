#pragma once
// Driver-wide firmware tables and the small helpers every subsystem of the
// driver uses: pool memory, byte operations, containing records, lists.
// Freestanding: nothing here touches a C or C++ runtime.

#include <stddef.h>
#include <stdint.h>

#include "efi/efi_system_table.h"

// Set by the image entry, cleared by unload, so that a second boot of the
// same process never sees a table of the first.
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;

// ---- pool memory ----------------------------------------------------------

// Boot-services pool memory; null on failure.
VOID *AllocatePoolBytes(UINTN Size);
// The same, zero-filled.
VOID *AllocateZeroPoolBytes(UINTN Size);
// Frees through the pool; a null pointer is ignored.
VOID FreePoolBytes(VOID *Buffer);

// Frees *Pointer and nulls it, so clean-up may run more than once.
template <typename T>
inline void FreeAndClear(T *&Pointer) {
  FreePoolBytes(const_cast<VOID *>(static_cast<const VOID *>(Pointer)));
  Pointer = nullptr;
}

// A typed zero-filled allocation of one record.
template <typename T>
inline T *AllocateZeroRecord() {
  return static_cast<T *>(AllocateZeroPoolBytes(sizeof(T)));
}

// Owns one pool allocation until Release(); frees it otherwise.
template <typename T>
class PoolGuard {
public:
  explicit PoolGuard(T *Pointer) : Held(Pointer) {}
  PoolGuard(const PoolGuard &) = delete;
  PoolGuard &operator=(const PoolGuard &) = delete;
  ~PoolGuard() { FreePoolBytes(const_cast<VOID *>(static_cast<const VOID *>(Held))); }
  T *Get() const { return Held; }
  T *Release() {
    T *P = Held;
    Held = nullptr;
    return P;
  }

private:
  T *Held;
};

// ---- timers ----------------------------------------------------------------

// Arms Timer (an EVT_TIMER without notify) to fire Ticks (100 ns) from now.
// A signal left from an earlier firing that no wait consumed is cleared
// first: SetTimer keeps it, and the next wait would end at once as timed out.
EFI_STATUS ArmTimerAfresh(EFI_EVENT Timer, UINT64 Ticks);

// ---- bytes and text -------------------------------------------------------

inline VOID CopyBytes(VOID *Destination, const VOID *Source, UINTN Length) {
  __builtin_memcpy(Destination, Source, Length);
}
inline VOID MoveBytes(VOID *Destination, const VOID *Source, UINTN Length) {
  __builtin_memmove(Destination, Source, Length);
}
inline VOID ZeroBytes(VOID *Buffer, UINTN Length) { __builtin_memset(Buffer, 0, Length); }
inline INTN CompareBytes(const VOID *A, const VOID *B, UINTN Length) {
  return __builtin_memcmp(A, B, Length);
}
inline BOOLEAN GuidEqual(const EFI_GUID *A, const EFI_GUID *B) {
  return CompareBytes(A, B, sizeof(EFI_GUID)) == 0;
}

// The bits of a UEFI enumeration a caller filled in. Any 32-bit value may
// arrive where UEFI declares an enum; reading one outside the range of the
// enumerators as the C++ enum type is undefined, so checks take its bits.
template <typename Enum>
inline UINT32 EnumBits(const Enum &Value) {
  static_assert(sizeof(Enum) == sizeof(UINT32), "UEFI enumerations are 32 bits wide");
  UINT32 Bits;
  CopyBytes(&Bits, &Value, sizeof(Bits));
  return Bits;
}

// Length in characters, without the terminating NUL.
UINTN AsciiLength(const CHAR8 *Text);

// Overflow-checked size arithmetic: false when the result would wrap.
inline bool AddSizes(UINTN A, UINTN B, UINTN *Sum) { return !__builtin_add_overflow(A, B, Sum); }
inline bool MultiplySizes(UINTN A, UINTN B, UINTN *Product) {
  return !__builtin_mul_overflow(A, B, Product);
}

// ---- containing records ----------------------------------------------------

// The record of type Outer whose member at Offset is *Member. Used through
// CONTAINING_RECORD, which checks that the member has the pointer's type.
template <typename Outer, typename Member>
inline Outer *ContainingRecordAt(Member *MemberPointer, UINTN Offset) {
  return reinterpret_cast<Outer *>(reinterpret_cast<UINT8 *>(MemberPointer) - Offset);
}

template <typename A, typename B>
struct SameTypeCheck {
  static constexpr bool Value = false;
};
template <typename A>
struct SameTypeCheck<A, A> {
  static constexpr bool Value = true;
};

#define CONTAINING_RECORD(Pointer, Type, Field)                                                    \
  ([](auto *P) {                                                                                   \
    static_assert(SameTypeCheck<decltype(P), decltype(&static_cast<Type *>(nullptr)->Field)>::Value, \
                  "member type does not match the pointer");                                      \
    return ContainingRecordAt<Type>(P, offsetof(Type, Field));                                     \
  }(Pointer))

// ---- record signatures ---------------------------------------------------

// Four letters as one 32-bit value, the first in the lowest byte: the mark a
// record handed out behind an interface carries, so that an interface of
// another driver is never taken for one of ours.
constexpr UINT32 RecordSignature(char A, char B, char C, char D) {
  return UINT32(UINT8(A)) | UINT32(UINT8(B)) << 8 | UINT32(UINT8(C)) << 16 | UINT32(UINT8(D)) << 24;
}

// ---- intrusive doubly linked lists ----------------------------------------

struct ListEntry {
  ListEntry *ForwardLink;
  ListEntry *BackLink;
};

inline VOID InitializeListHead(ListEntry *Head) { Head->ForwardLink = Head->BackLink = Head; }
inline BOOLEAN IsListEmpty(const ListEntry *Head) { return Head->ForwardLink == Head; }
inline VOID InsertTailList(ListEntry *Head, ListEntry *Entry) {
  Entry->ForwardLink = Head;
  Entry->BackLink = Head->BackLink;
  Head->BackLink->ForwardLink = Entry;
  Head->BackLink = Entry;
}
inline VOID InsertHeadList(ListEntry *Head, ListEntry *Entry) {
  Entry->ForwardLink = Head->ForwardLink;
  Entry->BackLink = Head;
  Head->ForwardLink->BackLink = Entry;
  Head->ForwardLink = Entry;
}
// Unlinks Entry and leaves it pointing at itself, so a second removal is harmless.
inline VOID RemoveEntryList(ListEntry *Entry) {
  Entry->BackLink->ForwardLink = Entry->ForwardLink;
  Entry->ForwardLink->BackLink = Entry->BackLink;
  Entry->ForwardLink = Entry->BackLink = Entry;
}
inline UINTN CountListEntries(const ListEntry *Head) {
  UINTN Count = 0;
  for (const ListEntry *E = Head->ForwardLink; E != Head; E = E->ForwardLink) {
    ++Count;
  }
  return Count;
}
