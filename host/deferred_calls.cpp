// Deferred procedure calls.

#include "host/deferred_calls.h"

#include "host/events.h"
#include "host/firmware.h"

namespace tessaro::host {

namespace {

DeferredCalls *ServiceOf(DEFERRED_CALL_PROTOCOL *This) {
  Firmware *F = Firmware::Current();
  return F != nullptr && This == F->deferred_calls().Protocol() ? &F->deferred_calls() : nullptr;
}

EFI_STATUS EFIAPI QueueThunk(DEFERRED_CALL_PROTOCOL *This, EFI_TPL Tpl,
                             DEFERRED_PROCEDURE Procedure, VOID *Context) {
  DeferredCalls *Service = ServiceOf(This);
  return Service != nullptr ? Service->Queue(Tpl, Procedure, Context) : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI DispatchThunk(DEFERRED_CALL_PROTOCOL *This) {
  DeferredCalls *Service = ServiceOf(This);
  if (Service == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Service->Dispatch() != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

} // namespace

DeferredCalls::DeferredCalls(EventService &EventsService)
    : Events(EventsService), Table{QueueThunk, DispatchThunk} {}

EFI_STATUS DeferredCalls::Queue(EFI_TPL Tpl, DEFERRED_PROCEDURE Procedure, void *Context) {
  if (Procedure == nullptr || Tpl < TPL_APPLICATION || Tpl > TPL_HIGH_LEVEL) {
    return EFI_INVALID_PARAMETER;
  }
  Queues[Tpl].push_back({Procedure, Context});
  return EFI_SUCCESS;
}

size_t DeferredCalls::Dispatch() {
  // Each procedure leaves the queue before it runs, so one that dispatches
  // or queues again cannot run anything twice; the scan restarts from the
  // top after every call to pick up what it queued.
  EFI_TPL Caller = Events.CurrentTpl();
  size_t Ran = 0;
  for (int Level = TPL_HIGH_LEVEL; Level >= static_cast<int>(Caller);) {
    if (Queues[Level].empty()) {
      --Level;
      continue;
    }
    Call Next = Queues[Level].front();
    Queues[Level].pop_front();
    EFI_TPL Old = Events.Raise(static_cast<EFI_TPL>(Level));
    Next.Procedure(Next.Context);
    Events.Restore(Old);
    ++Ran;
    ++DispatchedCount;
    Level = TPL_HIGH_LEVEL;
  }
  return Ran;
}

size_t DeferredCalls::Pending() const {
  size_t Count = 0;
  for (const auto &Queue : Queues) {
    Count += Queue.size();
  }
  return Count;
}

} // namespace tessaro::host
