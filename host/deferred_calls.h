#pragma once
// The platform's deferred-procedure-call service (DeferredCallProtocol).
// What its users may rely on:
//  1. a queued procedure runs exactly once, with its context, at the task
//     priority it was queued for;
//  2. when DispatchDeferredCalls returns, every procedure queued so far for
//     TPL_CALLBACK or lower has run, if the caller was at TPL_CALLBACK or
//     below (procedures queued above the caller's priority run too; those
//     below it wait, since running them would lower the priority);
//  3. the platform may dispatch on its own at other times.
// Procedures run highest priority first, in queueing order within one.

#include <cstddef>
#include <deque>
#include <utility>

#include "efi/efi_deferred_call.h"

namespace tessaro::host {

class EventService;

class DeferredCalls {
public:
  explicit DeferredCalls(EventService &Events);
  DeferredCalls(const DeferredCalls &) = delete;
  DeferredCalls &operator=(const DeferredCalls &) = delete;

  DEFERRED_CALL_PROTOCOL *Protocol() { return &Table; }

  EFI_STATUS Queue(EFI_TPL Tpl, DEFERRED_PROCEDURE Procedure, void *Context);
  // Runs what may run at the caller's priority; returns how many ran.
  size_t Dispatch();
  size_t Pending() const;
  size_t Dispatched() const { return DispatchedCount; }

private:
  struct Call {
    DEFERRED_PROCEDURE Procedure;
    void *Context;
  };

  EventService &Events;
  DEFERRED_CALL_PROTOCOL Table;
  std::deque<Call> Queues[TPL_HIGH_LEVEL + 1];
  size_t DispatchedCount = 0;
};

} // namespace tessaro::host
