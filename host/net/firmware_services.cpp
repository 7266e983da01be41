#include "host/net/firmware_services.h"

#include <algorithm>

#include "host/firmware.h"
#include "host/net/fabric.h"

namespace tessaro::host::net {

FirmwareServices::FirmwareServices(Firmware& firmware) : firmware_(firmware) {
  (void)firmware_.events().Create(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, nullptr, &deadline_timer_);
  (void)firmware_.events().Create(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, nullptr, &fabric_timer_);
  firmware_.AddWaitSource(this);
}

FirmwareServices::~FirmwareServices() { Detach(); }

void FirmwareServices::Detach() {
  if (!attached_) return;
  attached_ = false;
  firmware_.RemoveWaitSource(this);
  if (deadline_timer_ != nullptr) (void)firmware_.events().Close(deadline_timer_);
  deadline_timer_ = nullptr;
  if (fabric_timer_ != nullptr) (void)firmware_.events().Close(fabric_timer_);
  fabric_timer_ = nullptr;
}

uint64_t FirmwareServices::Now() { return firmware_.clock().Now(); }

void FirmwareServices::Signal(EFI_EVENT event) { (void)firmware_.events().Signal(event); }

void FirmwareServices::Wait(const WaitRequest& request) {
  // The firmware's idle loop wakes for descriptors of busy waiters (the
  // caller's among them) and for armed timers; the caller's deadline joins
  // the timers for this one wait.
  const uint64_t now = Now();
  if (request.deadline) {
    if (*request.deadline <= now) return;
    (void)firmware_.events().SetTimer(deadline_timer_, TimerRelative, *request.deadline - now);
  }
  (void)firmware_.Idle();
  if (request.deadline) (void)firmware_.events().SetTimer(deadline_timer_, TimerCancel, 0);
}

void* FirmwareServices::AllocatePool(size_t size) {
  void* buffer = nullptr;
  return EfiError(firmware_.pool().Allocate(EfiBootServicesData, size, &buffer)) ? nullptr : buffer;
}

void FirmwareServices::FreePool(void* buffer) { (void)firmware_.pool().Free(buffer); }

void FirmwareServices::CollectFds(std::vector<pollfd>& fds) {
  for (const Waiter* waiter : waiters_) {
    if (!waiter->Busy()) continue;
    const WaitRequest request = waiter->NextWait();
    if (request.descriptor >= 0 && request.events != 0) fds.push_back(pollfd{request.descriptor, request.events, 0});
  }
}

std::optional<uint64_t> FirmwareServices::SpinUntil() {
  std::optional<uint64_t> latest;
  for (const Waiter* waiter : waiters_) {
    if (!waiter->Busy()) continue;
    const std::optional<uint64_t> until = waiter->NextWait().spin_until;
    if (until && (!latest || *until > *latest)) latest = until;
  }
  return latest;
}

bool FirmwareServices::HasWork() {
  // Evaluated first and always, so that every round counts for the holds.
  const bool unread = UnreadHoldsClock();
  if (fabric_ == nullptr) return unread;
  const auto due = fabric_->NextDue();
  // Work due later is a deadline of the idle loop like any armed timer.
  if (due && *due > Now() && fabric_timer_ != nullptr) {
    (void)firmware_.events().SetTimer(fabric_timer_, TimerRelative, *due - Now());
  }
  return unread || (due && *due <= Now());
}

bool FirmwareServices::UnreadHoldsClock() {
  bool hold = false;
  for (const Waiter* waiter : waiters_) {
    const Waiter::Unread unread = waiter->UnreadData();
    if (unread.bytes == 0) {
      unread_holds_.erase(waiter);
      continue;
    }
    UnreadHold& entry = unread_holds_[waiter];
    if (entry.rounds == 0 || !(entry.seen == unread)) entry = UnreadHold{unread, 0};
    if (entry.rounds < kUnreadHoldRounds) {
      ++entry.rounds;
      hold = true;
    }
  }
  return hold;
}

void FirmwareServices::OnReady(std::span<const pollfd>) {
  // What the fabric delivered (a segment, FIN, RST) reaches every session
  // now, with a token waiting or not: one that only looks later, when a
  // receive is already waiting, would leave that receive to a time-out.
  // Fabric links cost no system call to look at.
  const bool delivered = fabric_ != nullptr && fabric_->RunDue();
  ProgressAll(delivered);
}

void FirmwareServices::ProgressAll(bool idle_too) {
  // A notify function signalled from here may call into the stack and idle
  // again; one pass at a time is enough.
  if (in_progress_) return;
  in_progress_ = true;
  // Copied: a completion may create or destroy waiters.
  const std::vector<Waiter*> snapshot = waiters_;
  for (Waiter* waiter : snapshot) {
    if (std::find(waiters_.begin(), waiters_.end(), waiter) != waiters_.end() && (idle_too || waiter->Busy())) {
      (void)waiter->Progress();
    }
  }
  in_progress_ = false;
}

void FirmwareServices::AddWaiter(Waiter* waiter) { waiters_.push_back(waiter); }

void FirmwareServices::RemoveWaiter(Waiter* waiter) {
  std::erase(waiters_, waiter);
  unread_holds_.erase(waiter);
}

}  // namespace tessaro::host::net
