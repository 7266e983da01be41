#pragma once
// Events, timers and task priority levels with the rules of UEFI:
//  - a notify function runs only while the task priority is below its
//    event's, and pending ones run highest priority first;
//  - signalling a notify-signal event below its priority runs the notify at
//    once (on the way out of SignalEvent);
//  - CheckEvent on a notify-signal event is EFI_INVALID_PARAMETER; on a
//    wait event with a notify function it queues (and may run) the notify;
//  - timers fire when due as seen at boot-service entries: CheckEvent,
//    WaitForEvent, SignalEvent, Stall, RestoreTPL, and Firmware::Tick/Idle.
// Events are opaque values that are never reused within a boot, so a stale
// or bogus EFI_EVENT is recognised (EFI_INVALID_PARAMETER), never followed.

#include <cstdint>
#include <array>
#include <deque>
#include <map>
#include <optional>
#include <utility>

#include "efi/efi_system_table.h"
#include "host/clock.h"

namespace tessaro::host {

class Firmware;

// The notify period the host uses for a periodic timer of period 0 ("every
// timer tick").
inline constexpr Ticks kTimerTick = kTicksPerMillisecond;

class EventService {
public:
  EventService(Firmware &Owner, Clock &Time);
  EventService(const EventService &) = delete;
  EventService &operator=(const EventService &) = delete;

  // ---- the boot services, with their UEFI results ----
  EFI_STATUS Create(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                    const void *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event);
  EFI_STATUS Close(EFI_EVENT Event);
  EFI_STATUS Signal(EFI_EVENT Event);
  EFI_STATUS Check(EFI_EVENT Event) { return Check(Event, true); }
  EFI_STATUS Wait(UINTN NumberOfEvents, EFI_EVENT *Events, UINTN *Index);
  EFI_STATUS SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
  EFI_TPL Raise(EFI_TPL NewTpl);
  void Restore(EFI_TPL OldTpl);
  EFI_STATUS Stall(UINTN Microseconds);

  // ---- for host components and tests ----
  EFI_TPL CurrentTpl() const { return Tpl; }
  bool IsEvent(EFI_EVENT Event) const;
  size_t Count() const { return Events.size(); }
  // True when the event is signalled (without consuming it, unlike CheckEvent).
  bool IsSignaled(EFI_EVENT Event) const;
  // Deadline of the earliest armed timer.
  std::optional<Ticks> NextDeadline() const;
  // Fires every due timer and runs the notifies that may run at the current
  // priority. True when a timer fired.
  bool ProcessTimers();
  // Moves a virtual clock to Target, firing timers in deadline order on the
  // way (each at its own instant). A real clock is left alone.
  void AdvanceTo(Ticks Target);

private:
  struct Event {
    UINT32 Type;
    EFI_TPL NotifyTpl;
    EFI_EVENT_NOTIFY Notify;
    void *Context;
    bool InGroup;
    EFI_GUID Group;
    bool Signaled = false;
    bool Queued = false;
    uint64_t QueueGeneration = 0;
    bool TimerArmed = false;
    std::pair<Ticks, uint64_t> TimerKey{};
    Ticks Period = 0;
  };

  EFI_STATUS Check(EFI_EVENT Event, bool MayIdle);
  Event *Find(EFI_EVENT Handle);
  const Event *Find(EFI_EVENT Handle) const;
  Event *FindId(uint64_t Id) const; // through RecentEvents; null when closed
  void SignalLocked(uint64_t Id, Event &E);
  void QueueNotify(uint64_t Id, Event &E);
  void Disarm(Event &E);
  void Arm(uint64_t Id, Event &E, Ticks Trigger);
  bool FireDue();
  void DispatchAbove(EFI_TPL Floor);
  int HighestPending();
  bool TimersCanFire() const { return Tpl < TPL_HIGH_LEVEL; }

  Firmware &Owner;
  Clock &Time;
  EFI_TPL Tpl = TPL_APPLICATION;
  // Priority of the innermost notify function running; RestoreTPL below it
  // would re-enter notifies of its own level.
  EFI_TPL NotifyFloor = TPL_APPLICATION;
  uint64_t NextId = 1;
  uint64_t NextTimerSequence = 1;
  std::map<uint64_t, Event> Events; // by id: creation order, for event groups
  // Recently found events by id modulo its size: the few events a transfer
  // signals and checks per record are then found without a tree walk. Map
  // nodes stay where they are until erased, and Close clears its entry.
  struct Recent {
    uint64_t Id = 0;
    Event *Found = nullptr;
  };
  mutable std::array<Recent, 16> RecentEvents{};
  // Pending notifies per priority; entries whose generation no longer
  // matches their event (closed, or re-queued at the tail) are skipped.
  std::deque<std::pair<uint64_t, uint64_t>> NotifyQueues[TPL_HIGH_LEVEL + 1];
  uint32_t PendingMask = 0; // bit n: NotifyQueues[n] may be non-empty
  // Armed timers by (trigger time, arming order) so that equal deadlines
  // fire in the order they were set.
  std::map<std::pair<Ticks, uint64_t>, uint64_t> Timers;
};

// The opaque value of an event id, and back; tagged so that an EFI_HANDLE
// passed as an event (or the reverse) is not mistaken for one.
EFI_EVENT EventFromId(uint64_t Id);
uint64_t IdFromEvent(EFI_EVENT Event);

} // namespace tessaro::host
