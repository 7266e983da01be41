// The depth of the driver's operations, the completions they collect, and
// the instances retired until no notify can reach them.

#include "http/driver_call.h"

#include "http/http_instance.h"

namespace {

struct PendingCompletion {
  EFI_HTTP_TOKEN *Token;
  EFI_STATUS Status;
};

// Room for the completions of a common call without touching the pool; a
// call that completes more (clean-up of a long queue) moves them into a
// pool buffer, freed when the completions have run.
constexpr UINTN InlineCompletions = 16;
PendingCompletion InlinePending[InlineCompletions];

UINTN CallDepth = 0;
PendingCompletion *Pending = InlinePending;
UINTN PendingCapacity = InlineCompletions;
UINTN PendingCount = 0;
UINTN NextToComplete = 0;

// Linked through HttpInstance::NextRetired.
HttpInstance *RetiredInstances = nullptr;

BOOLEAN GrowPending() {
  UINTN Capacity = 0;
  UINTN Bytes = 0;
  if (!MultiplySizes(PendingCapacity, 2, &Capacity) || !MultiplySizes(Capacity, sizeof(PendingCompletion), &Bytes)) {
    return FALSE;
  }
  auto *Larger = static_cast<PendingCompletion *>(AllocatePoolBytes(Bytes));
  if (Larger == nullptr) {
    return FALSE;
  }
  CopyBytes(Larger, Pending, PendingCount * sizeof(PendingCompletion));
  if (Pending != InlinePending) {
    FreePoolBytes(Pending);
  }
  Pending = Larger;
  PendingCapacity = Capacity;
  return TRUE;
}

VOID Signal(EFI_HTTP_TOKEN *Token, EFI_STATUS Status) {
  Token->Status = Status;
  gBS->SignalEvent(Token->Event);
}

// A notify run here may enter and leave the driver as an outermost call
// itself and complete what it finds recorded; the walk goes on from where
// that left it.
VOID CompleteRecorded() {
  while (NextToComplete < PendingCount) {
    PendingCompletion Next = Pending[NextToComplete++];
    Signal(Next.Token, Next.Status);
  }
  PendingCount = 0;
  NextToComplete = 0;
  if (Pending != InlinePending) {
    FreePoolBytes(Pending);
    Pending = InlinePending;
    PendingCapacity = InlineCompletions;
  }
}

// Notifies at TPL_CALLBACK run inside SignalEvent only when the caller is
// below that priority; otherwise they run later, and may still name a
// retired instance.
BOOLEAN NotifiesHaveRun() {
  EFI_TPL Current = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(Current);
  return Current < TPL_CALLBACK;
}

}  // namespace

DriverCall EnterDriverCall(HttpInstance *Instance) {
  ++CallDepth;
  if (Instance != nullptr) {
    ++Instance->ActiveCalls;
  }
  return DriverCall{Instance};
}

VOID LeaveDriverCall(DriverCall Call) {
  if (Call.Instance != nullptr) {
    --Call.Instance->ActiveCalls;
  }
  if (--CallDepth != 0) {
    return;
  }
  CompleteRecorded();
  if (RetiredInstances != nullptr && CallDepth == 0 && NotifiesHaveRun()) {
    FreeRetiredInstances();
  }
}

VOID CompleteWhenConsistent(EFI_HTTP_TOKEN *Token, EFI_STATUS Status) {
  if (CallDepth == 0 || (PendingCount == PendingCapacity && !GrowPending())) {
    Signal(Token, Status);
    return;
  }
  Pending[PendingCount++] = PendingCompletion{Token, Status};
}

VOID RetireInstance(HttpInstance *Instance) {
  Instance->Signature = 0;
  Instance->NextRetired = RetiredInstances;
  RetiredInstances = Instance;
}

VOID FreeRetiredInstances() {
  while (RetiredInstances != nullptr) {
    HttpInstance *Instance = RetiredInstances;
    RetiredInstances = Instance->NextRetired;
    FreePoolBytes(Instance);
  }
}
