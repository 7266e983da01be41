// Events, timers and task priority levels.

#include "host/events.h"

#include <algorithm>
#include <limits>
#include <string>
#include <thread>
#include <utility>

#include "host/enum_value.h"
#include "host/firmware.h"
#include "host/guid.h"

namespace tessaro::host {

namespace {

// Runs UEFI events on one priority level, Tpl, that the whole service shares. Signaling an event
// marks it and queues its notify function by priority; DispatchAbove then runs whatever is queued
// above the current level, highest first. Timers sit in a map ordered by trigger time, and FireDue
// turns the due ones into signals whenever an event is signaled or checked, the priority is
// restored, or time passes. Notify functions may close or signal events, so an event must be
// looked up again after a dispatch.
constexpr uint64_t kEventTag = 0x4556ULL << 48; // "EV"
constexpr uint64_t kIdMask = (1ULL << 48) - 1;

// Clamps on overflow, so a far deadline stays in the far future instead of wrapping into the past.
Ticks SaturatingAdd(Ticks A, Ticks B) {
  Ticks Sum;
  return __builtin_add_overflow(A, B, &Sum) ? std::numeric_limits<Ticks>::max() : Sum;
}

bool IsValidType(UINT32 Type) {
  // The runtime bit is stripped here, so the virtual address change label has to strip it too.
  // Wait and signal notification together match no case and are refused.
  switch (Type & ~EVT_RUNTIME) {
  case 0:
  case EVT_TIMER:
  case EVT_NOTIFY_WAIT:
  case EVT_NOTIFY_SIGNAL:
  case EVT_TIMER | EVT_NOTIFY_WAIT:
  case EVT_TIMER | EVT_NOTIFY_SIGNAL:
  case EVT_SIGNAL_EXIT_BOOT_SERVICES:
  case EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE & ~EVT_RUNTIME:
    return true;
  default:
    return false;
  }
}

std::string TplText(EFI_TPL Tpl) {
  return std::to_string(Tpl);
}

} // namespace

// The tag fills the top 16 bits and the id sits above four zero bits: id 3 becomes
// 0x4556000000000030.
EFI_EVENT EventFromId(uint64_t Id) {
  return reinterpret_cast<EFI_EVENT>(kEventTag | (Id << 4));
}

// Checks the handle purely as a number and never dereferences it; a wrong tag or nonzero low bits
// give 0.
uint64_t IdFromEvent(EFI_EVENT Event) {
  uint64_t Value = reinterpret_cast<uint64_t>(Event);
  if ((Value & ~kIdMask) != kEventTag || (Value & 0xF) != 0) {
    return 0;
  }
  return (Value & kIdMask) >> 4;
}

EventService::EventService(Firmware &Firmware, Clock &Clock) : Owner(Firmware), Time(Clock) {}

EventService::Event *EventService::Find(EFI_EVENT Handle) {
  return const_cast<Event *>(std::as_const(*this).Find(Handle));
}

const EventService::Event *EventService::Find(EFI_EVENT Handle) const {
  return FindId(IdFromEvent(Handle));
}

// Tries a small table indexed by id modulo its size before the map. A slot holds a pointer into
// Events, so it must be cleared before its event is erased, as Close does. Id 0, which a malformed
// handle gives, skips the shortcut.
EventService::Event *EventService::FindId(uint64_t Id) const {
  Recent &Slot = RecentEvents[Id % RecentEvents.size()];
  if (Id != 0 && Slot.Id == Id) {
    return Slot.Found;
  }
  auto Found = Events.find(Id);
  if (Found == Events.end()) {
    return nullptr;
  }
  Slot = Recent{Id, const_cast<Event *>(&Found->second)};
  return Slot.Found;
}

bool EventService::IsEvent(EFI_EVENT Event) const {
  return Find(Event) != nullptr;
}

bool EventService::IsSignaled(EFI_EVENT Event) const {
  const auto *E = Find(Event);
  return E != nullptr && E->Signaled;
}

EFI_STATUS EventService::Create(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                const void *NotifyContext, const EFI_GUID *EventGroup,
                                EFI_EVENT *Event) {
  if (Event == nullptr || !IsValidType(Type)) {
    return EFI_INVALID_PARAMETER;
  }
  // The notify priority later indexes NotifyQueues and a bit of PendingMask, so it is bounded
  // here; events without a notify function are never queued and their priority goes unchecked.
  if ((Type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != 0 &&
      (NotifyFunction == nullptr || NotifyTpl <= TPL_APPLICATION || NotifyTpl >= TPL_HIGH_LEVEL)) {
    return EFI_INVALID_PARAMETER;
  }
  if (EventGroup != nullptr &&
      (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES || Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE)) {
    return EFI_INVALID_PARAMETER;
  }
  // Ids count up, so the handle of a closed event does not come to name a later one.
  uint64_t Id = NextId++;
  EventService::Event New{Type,
                          NotifyTpl,
                          NotifyFunction,
                          const_cast<void *>(NotifyContext),
                          EventGroup != nullptr,
                          EventGroup != nullptr ? *EventGroup : EFI_GUID{}};
  Events.emplace(Id, New);
  *Event = EventFromId(Id);
  return EFI_SUCCESS;
}

EFI_STATUS EventService::Close(EFI_EVENT Handle) {
  Event *E = Find(Handle);
  if (E == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A queued notify is skipped later: its generation no longer matches.
  Disarm(*E);
  const uint64_t Id = IdFromEvent(Handle);
  Recent &Slot = RecentEvents[Id % RecentEvents.size()];
  if (Slot.Id == Id) {
    Slot = Recent{};
  }
  Events.erase(Id);
  Owner.protocols().ForgetEvent(Handle);
  return EFI_SUCCESS;
}

EFI_STATUS EventService::Signal(EFI_EVENT Handle) {
  Event *E = Find(Handle);
  if (E == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SignalLocked(IdFromEvent(Handle), *E);
  // Timers that are due join the queues first, so the dispatch orders their notifies together with
  // this one. Notifies at or below the current priority stay queued until it drops.
  FireDue();
  DispatchAbove(Tpl);
  return EFI_SUCCESS;
}

// Only marks and queues; the caller dispatches. An event still signaled is not queued again, and
// one without a signal notify simply stays signaled until Check consumes it.
void EventService::SignalLocked(uint64_t Id, Event &E) {
  if (E.Signaled) {
    return;
  }
  E.Signaled = true;
  Owner.NoteProgress();
  if ((E.Type & EVT_NOTIFY_SIGNAL) == 0) {
    return;
  }
  if (!E.InGroup) {
    QueueNotify(Id, E);
    return;
  }
  EFI_GUID Group = E.Group;
  // The loop reaches E itself as well as the other members. No notify function runs here, so
  // Events cannot change under the iteration.
  for (auto &[MemberId, Member] : Events) {
    if (Member.InGroup && GuidMatches(Member.Group, Group) &&
        (Member.Type & EVT_NOTIFY_SIGNAL) != 0) {
      Member.Signaled = true;
      QueueNotify(MemberId, Member);
    }
  }
}

void EventService::QueueNotify(uint64_t Id, Event &E) {
  // Queued again: it moves to the tail, as in a real firmware's event lists.
  E.Queued = true;
  // Makes any older queue entry stale: after going from 5 to 6, the entry holding 5 is dropped
  // when it reaches the front.
  ++E.QueueGeneration;
  NotifyQueues[E.NotifyTpl].emplace_back(Id, E.QueueGeneration);
  PendingMask |= 1u << E.NotifyTpl;
}

// Returns the highest priority with a live entry at the front of its queue, or -1. With bits 8 and
// 16 set it looks at 16 first. A mask bit only means the queue may hold something; stale entries
// and bits of emptied queues are cleared here.
int EventService::HighestPending() {
  while (PendingMask != 0) {
    int Level = 31 - __builtin_clz(PendingMask);
    auto &Queue = NotifyQueues[Level];
    while (!Queue.empty()) {
      const Event *Found = FindId(Queue.front().first);
      if (Found != nullptr && Found->Queued && Found->QueueGeneration == Queue.front().second) {
        return Level;
      }
      Queue.pop_front();
    }
    PendingMask &= ~(1u << Level);
  }
  return -1;
}

// Asks for the highest level again after each notify, so anything more urgent that it queued runs
// next. Tpl ends at Floor even when nothing ran.
void EventService::DispatchAbove(EFI_TPL Floor) {
  for (int Level = HighestPending(); Level > static_cast<int>(Floor); Level = HighestPending()) {
    auto [Id, Generation] = NotifyQueues[Level].front();
    NotifyQueues[Level].pop_front();
    Event &E = *FindId(Id); // HighestPending found it
    E.Queued = false;
    // Cleared before the call, so the function can signal its own event again.
    if ((E.Type & EVT_NOTIFY_SIGNAL) != 0) {
      E.Signaled = false;
    }
    // Copied out because E may be gone once the function has closed its event.
    EFI_EVENT_NOTIFY Notify = E.Notify;
    void *Context = E.Context;
    // Saved because a notify can be interrupted by a higher one; Restore uses the floor to stop a
    // notify from dropping below its own level.
    EFI_TPL SavedFloor = NotifyFloor;
    Tpl = static_cast<EFI_TPL>(Level);
    NotifyFloor = Tpl;
    Notify(EventFromId(Id), Context); // may close the event or signal others
    if (Tpl != static_cast<EFI_TPL>(Level)) {
      Owner.RecordFault("an event notify function returned at TPL " + TplText(Tpl) +
                        " instead of its own " + TplText(static_cast<EFI_TPL>(Level)));
    }
    NotifyFloor = SavedFloor;
  }
  Tpl = Floor;
}

EFI_TPL EventService::Raise(EFI_TPL NewTpl) {
  EFI_TPL Old = Tpl;
  // A refused raise leaves the priority as it was; raising to the current level is allowed.
  if (NewTpl > TPL_HIGH_LEVEL || NewTpl < Tpl) {
    Owner.RecordFault("RaiseTPL(" + TplText(NewTpl) + ") at TPL " + TplText(Tpl) +
                      ": a raise may not lower the priority or exceed TPL_HIGH_LEVEL");
    return Old;
  }
  Tpl = NewTpl;
  return Old;
}

void EventService::Restore(EFI_TPL OldTpl) {
  if (OldTpl > Tpl) {
    Owner.RecordFault("RestoreTPL(" + TplText(OldTpl) + ") at TPL " + TplText(Tpl) +
                      ": a restore may not raise the priority");
    return;
  }
  if (OldTpl < NotifyFloor) {
    Owner.RecordFault("RestoreTPL(" + TplText(OldTpl) +
                      ") inside a notify function running at TPL " + TplText(NotifyFloor));
    // Inside a notify at 16, a restore to 4 stops at 16, so the interrupted level's queue is not
    // run from within it.
    OldTpl = NotifyFloor;
  }
  Tpl = OldTpl;
  if (TimersCanFire()) {
    FireDue();
  }
  DispatchAbove(OldTpl);
}

EFI_STATUS EventService::Check(EFI_EVENT Handle, bool MayIdle) {
  Event *E = Find(Handle);
  if (E == nullptr || (E->Type & EVT_NOTIFY_SIGNAL) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  ProcessTimers();
  // A caller spinning on a timer would never see a virtual clock move:
  // let it pass time (or serve a wait source that has work) instead.
  E = Find(Handle);
  if (MayIdle && E != nullptr && Time.IsVirtual() && E->TimerArmed && !E->Signaled) {
    Owner.Idle();
  }
  E = Find(Handle);
  if (E != nullptr && !E->Signaled && (E->Type & EVT_NOTIFY_WAIT) != 0) {
    // A wait event's notify gets its chance to signal the event now, provided its priority is
    // above the caller's.
    QueueNotify(IdFromEvent(Handle), *E);
    DispatchAbove(Tpl);
  }
  E = Find(Handle);
  if (E == nullptr || !E->Signaled) {
    return EFI_NOT_READY;
  }
  // A successful check consumes the signal, so the next one reports not ready until the event is
  // signaled again.
  E->Signaled = false;
  return EFI_SUCCESS;
}

EFI_STATUS EventService::Wait(UINTN NumberOfEvents, EFI_EVENT *WaitEvents, UINTN *Index) {
  if (Tpl != TPL_APPLICATION) {
    return EFI_UNSUPPORTED;
  }
  if (NumberOfEvents == 0 || WaitEvents == nullptr || Index == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (;;) {
    bool SomeNotifyPolls = false;
    for (UINTN I = 0; I < NumberOfEvents; ++I) {
      EFI_STATUS Status = Check(WaitEvents[I], false);
      // Errors end the wait too, with Index naming the offending event; among several signaled
      // events the lowest index wins.
      if (Status != EFI_NOT_READY) {
        *Index = I;
        return Status;
      }
      const Event *E = Find(WaitEvents[I]);
      SomeNotifyPolls = SomeNotifyPolls || (E != nullptr && (E->Type & EVT_NOTIFY_WAIT) != 0);
    }
    // With nothing else to wait for, a wait event's notify function (which
    // each round runs) is the only thing that can still signal.
    if (!Owner.Idle() && !SomeNotifyPolls) {
      Owner.RecordFault(
          "WaitForEvent on events that nothing can signal: no timer armed, no wait source");
      return EFI_DEVICE_ERROR;
    }
  }
}

void EventService::Disarm(Event &E) {
  if (E.TimerArmed) {
    Timers.erase(E.TimerKey);
    E.TimerArmed = false;
  }
}

void EventService::Arm(uint64_t Id, Event &E, Ticks Trigger) {
  // The sequence number keeps keys unique and lets timers with the same trigger fire in the order
  // they were armed.
  E.TimerKey = {Trigger, NextTimerSequence++};
  E.TimerArmed = true;
  Timers.emplace(E.TimerKey, Id);
}

EFI_STATUS EventService::SetTimer(EFI_EVENT Handle, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  Event *E = Find(Handle);
  if (E == nullptr || (E->Type & EVT_TIMER) == 0 || RawEnum(Type) > TimerRelative) {
    return EFI_INVALID_PARAMETER;
  }
  // A new setting replaces the old one, and clearing the period keeps a former periodic timer from
  // rearming.
  Disarm(*E);
  E->Period = 0;
  uint64_t Id = IdFromEvent(Handle);
  switch (Type) {
  case TimerCancel:
    break;
  case TimerRelative:
    Arm(Id, *E, SaturatingAdd(Time.Now(), TriggerTime));
    break;
  case TimerPeriodic:
    // A zero period means once per timer tick, which also keeps FireDue from dividing by zero.
    E->Period = TriggerTime != 0 ? TriggerTime : kTimerTick;
    Arm(Id, *E, SaturatingAdd(Time.Now(), E->Period));
    break;
  }
  return EFI_SUCCESS;
}

bool EventService::FireDue() {
  // Every signal and TPL restore looks; a cheap bound on the clock tells
  // nearly all of them that the earliest timer is not due.
  if (!TimersCanFire() || Timers.empty() || Time.NotBeforeNow() < Timers.begin()->first.first) {
    return false;
  }
  // Read once, so the loop ends: a periodic timer is rearmed beyond this moment.
  Ticks Now = Time.Now();
  bool Fired = false;
  while (!Timers.empty() && Timers.begin()->first.first <= Now) {
    auto First = Timers.begin();
    uint64_t Id = First->second;
    Ticks Trigger = First->first.first;
    Timers.erase(First);
    Event &E = *FindId(Id); // Close disarms before it erases
    E.TimerArmed = false;
    if (E.Period != 0) {
      // Periods missed while nobody looked collapse into this one signal.
      Ticks Missed = (Now - Trigger) / E.Period;
      // Keeps the original phase: trigger 100, period 30 and now 175 give Missed 2 and a next
      // trigger of 190.
      Arm(Id, E, SaturatingAdd(Trigger, E.Period * (Missed + 1)));
    }
    SignalLocked(Id, E);
    Fired = true;
  }
  return Fired;
}

bool EventService::ProcessTimers() {
  if (!TimersCanFire()) {
    return false;
  }
  bool Fired = FireDue();
  DispatchAbove(Tpl);
  return Fired;
}

std::optional<Ticks> EventService::NextDeadline() const {
  if (Timers.empty()) {
    return std::nullopt;
  }
  return Timers.begin()->first.first;
}

void EventService::AdvanceTo(Ticks Target) {
  if (!Time.IsVirtual()) {
    return;
  }
  // Stops at each deadline so that notifies see the clock at their trigger time; the deadline is
  // read again because they may arm or cancel timers. When timers cannot fire, the clock goes
  // straight to Target.
  for (auto Deadline = NextDeadline(); Deadline && *Deadline <= Target && TimersCanFire();
       Deadline = NextDeadline()) {
    Time.AdvanceTo(*Deadline);
    ProcessTimers();
  }
  Time.AdvanceTo(Target);
  ProcessTimers();
}

EFI_STATUS EventService::Stall(UINTN Microseconds) {
  // The limit is tested by division, before the multiplication could overflow.
  Ticks Target = SaturatingAdd(Time.Now(), Microseconds > std::numeric_limits<Ticks>::max() /
                                                              kTicksPerMicrosecond
                                               ? std::numeric_limits<Ticks>::max()
                                               : Microseconds * kTicksPerMicrosecond);
  if (Time.IsVirtual()) {
    AdvanceTo(Target);
    return EFI_SUCCESS;
  }
  for (;;) {
    ProcessTimers();
    Ticks Now = Time.Now();
    if (Now >= Target) {
      return EFI_SUCCESS;
    }
    Ticks Wait = Target - Now;
    if (auto Deadline = NextDeadline(); Deadline && TimersCanFire()) {
      // An overdue deadline means no sleep, rather than a subtraction below zero. Deadlines count
      // only while timers can fire, otherwise an overdue one would make this loop spin.
      Wait = std::min(Wait, *Deadline > Now ? *Deadline - Now : 0);
    }
    std::this_thread::sleep_for(std::chrono::nanoseconds(Wait * 100));
  }
}

} // namespace tessaro::host
