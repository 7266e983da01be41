// Timers on the virtual clock (relative, periodic, cancel, close), time
// passing by itself while code busy-waits, idling on wait sources, and
// timers on the real clock.

#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

#include "host/firmware.h"
#include "support/firmware_fixture.h"

namespace tessaro::host {
namespace {

// Time has to be set before the timer can fire, because the callback reads it. NotifyTimer does
// so, or the test fills it in directly.
struct Firings {
  std::vector<Ticks> At;
  Clock *Time;
};

// Records the clock as the callback sees it, not the deadline that was asked for. An exact match
// therefore shows that the clock stood at the deadline while the callback ran.
VOID EFIAPI CountFiring(EFI_EVENT, VOID *Context) {
  auto *F = static_cast<Firings *>(Context);
  F->At.push_back(F->Time->Now());
}

class HostTimerTest : public VirtualClockFirmwareTest {
protected:
  // The event keeps a pointer to F, so each caller closes the event before its F goes out of
  // scope. EXPECT is used because ASSERT cannot return from a function that yields a value.
  EFI_EVENT NotifyTimer(Firings &F) {
    F.Time = &firmware().clock();
    EFI_EVENT Event = nullptr;
    EXPECT_EQ(BS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountFiring, &F, &Event),
              EFI_SUCCESS);
    return Event;
  }
  // Without a notify function, the timer's expiry shows only as the signaled state, which a test
  // reads through CheckEvent or WaitForEvent.
  EFI_EVENT WaitTimer() {
    EFI_EVENT Event = nullptr;
    EXPECT_EQ(BS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Event), EFI_SUCCESS);
    return Event;
  }
  Ticks Now() { return firmware().clock().Now(); }
};

TEST_F(HostTimerTest, RelativeTimerFiresOnceAtItsDeadline) {
  Firings F;
  EFI_EVENT Timer = NotifyTimer(F);
  ASSERT_EQ(BS->SetTimer(Timer, TimerRelative, 5 * kTicksPerMillisecond), EFI_SUCCESS);
  // One tick short of the deadline must fire nothing; the single tick that follows must fire it.
  // This pins the boundary exactly.
  firmware().Advance(5 * kTicksPerMillisecond - 1);
  EXPECT_TRUE(F.At.empty());
  firmware().Advance(1);
  EXPECT_EQ(F.At, std::vector<Ticks>{5 * kTicksPerMillisecond});
  firmware().Advance(kTicksPerSecond);
  EXPECT_EQ(F.At.size(), 1u);
  BS->CloseEvent(Timer);
}

TEST_F(HostTimerTest, PeriodicTimerFiresEveryPeriodUntilCancelled) {
  Firings F;
  EFI_EVENT Timer = NotifyTimer(F);
  ASSERT_EQ(BS->SetTimer(Timer, TimerPeriodic, 10 * kTicksPerMillisecond), EFI_SUCCESS);
  // One step of 35 ms passes three deadlines, and they are recorded at 10, 20 and 30 ms rather
  // than three times at 35. The next would be due at 40.
  firmware().Advance(35 * kTicksPerMillisecond);
  EXPECT_EQ(F.At, (std::vector<Ticks>{10 * kTicksPerMillisecond, 20 * kTicksPerMillisecond,
                                      30 * kTicksPerMillisecond}));
  ASSERT_EQ(BS->SetTimer(Timer, TimerCancel, 0), EFI_SUCCESS);
  firmware().Advance(kTicksPerSecond);
  EXPECT_EQ(F.At.size(), 3u);
  BS->CloseEvent(Timer);
}

TEST_F(HostTimerTest, SettingATimerAgainReplacesItsDeadline) {
  Firings F;
  EFI_EVENT Timer = NotifyTimer(F);
  BS->SetTimer(Timer, TimerRelative, 10 * kTicksPerMillisecond);
  firmware().Advance(5 * kTicksPerMillisecond);
  // Set again at 5 ms, the timer is due at 15. The next advance reaches 14 ms, past the first
  // deadline of 10, and must still fire nothing.
  BS->SetTimer(Timer, TimerRelative, 10 * kTicksPerMillisecond);
  firmware().Advance(9 * kTicksPerMillisecond);
  EXPECT_TRUE(F.At.empty());
  firmware().Advance(kTicksPerMillisecond);
  EXPECT_EQ(F.At, std::vector<Ticks>{15 * kTicksPerMillisecond});
  BS->CloseEvent(Timer);
}

TEST_F(HostTimerTest, ClosingATimerCancelsIt) {
  Firings F;
  EFI_EVENT Timer = NotifyTimer(F);
  BS->SetTimer(Timer, TimerPeriodic, kTicksPerMillisecond);
  BS->CloseEvent(Timer);
  firmware().Advance(kTicksPerSecond);
  EXPECT_TRUE(F.At.empty());
  // The deadline itself must be gone too, not just the callback.
  EXPECT_FALSE(firmware().events().NextDeadline().has_value());
}

TEST_F(HostTimerTest, SetTimerChecksItsArguments) {
  EFI_EVENT Plain = nullptr;
  BS->CreateEvent(0, 0, nullptr, nullptr, &Plain);
  // Plain was created without EVT_TIMER, so it cannot take a deadline.
  EXPECT_EQ(BS->SetTimer(Plain, TimerRelative, 1), EFI_INVALID_PARAMETER);
  EFI_EVENT Timer = WaitTimer();
  // The valid delay types are 0 to 2, so 3 is the first value outside the enum.
  EXPECT_EQ(BS->SetTimer(Timer, static_cast<EFI_TIMER_DELAY>(3), 1), EFI_INVALID_PARAMETER);
  BS->CloseEvent(Plain);
  BS->CloseEvent(Timer);
}

TEST_F(HostTimerTest, TimersDueWhileTheClockWasAdvancedFireAtTheNextBootServiceCall) {
  EFI_EVENT Timer = WaitTimer();
  BS->SetTimer(Timer, TimerRelative, kTicksPerMillisecond);
  firmware().clock().Advance(kTicksPerMillisecond); // the clock alone fires nothing
  EXPECT_FALSE(firmware().events().IsSignaled(Timer));
  // CheckEvent has to fire due timers before it looks at the event's state, or it would answer
  // EFI_NOT_READY here.
  EXPECT_EQ(BS->CheckEvent(Timer), EFI_SUCCESS);
  BS->CloseEvent(Timer);
}

TEST_F(HostTimerTest, NoTimerFiresAtHighLevel) {
  Firings F;
  EFI_EVENT Timer = NotifyTimer(F);
  BS->SetTimer(Timer, TimerRelative, kTicksPerMillisecond);
  EFI_TPL Old = BS->RaiseTPL(TPL_HIGH_LEVEL);
  // Stall counts microseconds, so this is 10 ms and carries the clock well past the deadline at 1
  // ms. The callback later records 10 ms, the moment it could run, not the moment it was due.
  BS->Stall(10'000);
  EXPECT_TRUE(F.At.empty());
  BS->RestoreTPL(Old); // interrupts back on: the overdue timer fires now
  EXPECT_EQ(F.At, std::vector<Ticks>{10 * kTicksPerMillisecond});
  BS->CloseEvent(Timer);
}

TEST_F(HostTimerTest, StallMovesTheVirtualClockAndFiresTimersOnTheWay) {
  Firings F;
  EFI_EVENT Timer = NotifyTimer(F);
  BS->SetTimer(Timer, TimerPeriodic, kTicksPerSecond);
  Ticks Start = Now();
  // 3,500,000 microseconds are 3.5 seconds, written below as 35 tenths to stay in integers. The
  // periodic timer comes due at 1, 2 and 3 seconds on the way.
  EXPECT_EQ(BS->Stall(3'500'000), EFI_SUCCESS);
  EXPECT_EQ(Now() - Start, 35 * kTicksPerSecond / 10);
  EXPECT_EQ(F.At, (std::vector<Ticks>{kTicksPerSecond, 2 * kTicksPerSecond, 3 * kTicksPerSecond}));
  BS->CloseEvent(Timer);
}

// The driver's waits: poll something until a 60-second timer expires.
TEST_F(HostTimerTest, BusyWaitingOnASixtySecondTimeOutLetsTheClockRun) {
  EFI_EVENT Timeout = WaitTimer();
  BS->SetTimer(Timeout, TimerRelative, 60 * kTicksPerSecond);
  size_t Polls = 0;
  // The body neither stalls nor idles, so the polling itself has to make virtual time pass. The
  // limit of 1000 turns a clock that stands still into a failure instead of an endless loop.
  while (BS->CheckEvent(Timeout) == EFI_NOT_READY) {
    ++Polls;
    ASSERT_LT(Polls, 1000u) << "the virtual clock does not move by itself";
  }
  // The clock must land on the deadline and not overshoot it.
  EXPECT_EQ(Now(), 60 * kTicksPerSecond);
  BS->CloseEvent(Timeout);
}

TEST_F(HostTimerTest, WaitForEventOnATimerReturnsAtItsDeadline) {
  EFI_EVENT Timeout = WaitTimer();
  BS->SetTimer(Timeout, TimerRelative, 60 * kTicksPerSecond);
  EFI_EVENT Never = nullptr;
  BS->CreateEvent(0, 0, nullptr, nullptr, &Never);
  // The event that cannot fire comes first, so an index of 1 proves that the wait reports the
  // position of the signaled event.
  EFI_EVENT List[] = {Never, Timeout};
  UINTN Index = 0;
  EXPECT_EQ(BS->WaitForEvent(2, List, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 1u);
  EXPECT_EQ(Now(), 60 * kTicksPerSecond);
  BS->CloseEvent(Timeout);
  BS->CloseEvent(Never);
}

TEST_F(HostTimerTest, WaitingForWhatNothingCanSignalIsAFaultNotAHang) {
  EFI_EVENT Never = nullptr;
  BS->CreateEvent(0, 0, nullptr, nullptr, &Never);
  UINTN Index = 0;
  // With no timer, no wait source and no notify function, nothing could end this wait. It returns
  // an error and records one fault.
  EXPECT_EQ(BS->WaitForEvent(1, &Never, &Index), EFI_DEVICE_ERROR);
  EXPECT_EQ(firmware().Faults().size(), 1u);
  // The fault was provoked on purpose, so it is removed before the fixture is torn down.
  firmware().ClearFaults();
  BS->CloseEvent(Never);
}

struct Rounds {
  EFI_BOOT_SERVICES *Bs;
  int Left;
};

// The notify function of an EVT_NOTIFY_WAIT event runs when the event is checked and found
// unsignaled. Starting from 5, the fifth run brings Left to 0 and signals the very event being
// waited for.
VOID EFIAPI PollThenSignal(EFI_EVENT Event, VOID *Context) {
  auto *R = static_cast<Rounds *>(Context);
  if (--R->Left == 0) {
    R->Bs->SignalEvent(Event);
  }
}

TEST_F(HostTimerTest, AWaitEventWhoseNotifyPollsIsWaitedFor) {
  Rounds R{BS, 5};
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(BS->CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, PollThenSignal, &R, &Event),
            EFI_SUCCESS);
  // Starts at a wrong value, so the 0 expected below must have been written by the call.
  UINTN Index = 1;
  EXPECT_EQ(BS->WaitForEvent(1, &Event, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);
  EXPECT_EQ(R.Left, 0);
  BS->CloseEvent(Event);
}

// An in-memory peer that needs three rounds of work before it signals.
class CountdownSource : public WaitSource {
public:
  CountdownSource(EFI_BOOT_SERVICES *Services, EFI_EVENT DoneEvent, int Rounds)
      : Left(Rounds), Bs(Services), Done(DoneEvent) {}
  // Work is reported without any descriptor, so the firmware has to call OnReady on the strength
  // of this answer alone.
  bool HasWork() override { return Left > 0; }
  // The class does not override CollectFds, hence the empty span. Each call does one round, and
  // the round that reaches zero signals Done.
  void OnReady(std::span<const pollfd> Fds) override {
    EXPECT_TRUE(Fds.empty());
    if (--Left == 0) {
      Bs->SignalEvent(Done);
    }
  }
  int Left;

private:
  EFI_BOOT_SERVICES *Bs;
  EFI_EVENT Done;
};

TEST_F(HostTimerTest, IdleServesWorkBeforeItLetsTimePass) {
  EFI_EVENT Done = nullptr;
  BS->CreateEvent(0, 0, nullptr, nullptr, &Done);
  EFI_EVENT Timeout = WaitTimer();
  BS->SetTimer(Timeout, TimerRelative, 60 * kTicksPerSecond);
  CountdownSource Source(BS, Done, 3);
  // The firmware is given a pointer to a local object, so the source must be removed before the
  // test returns.
  firmware().AddWaitSource(&Source);
  EFI_EVENT List[] = {Done, Timeout};
  UINTN Index = 9;
  EXPECT_EQ(BS->WaitForEvent(2, List, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);
  EXPECT_EQ(Source.Left, 0);
  // All three rounds ran with the 60-second timer pending, yet no virtual time passed: work that
  // is ready comes before a jump to the next deadline.
  EXPECT_EQ(Now(), 0u);
  firmware().RemoveWaitSource(&Source);
  BS->CloseEvent(Done);
  BS->CloseEvent(Timeout);
}

// A source with a descriptor (a pipe standing in for a socket).
class PipeSource : public WaitSource {
public:
  explicit PipeSource(int ReadEnd) : Fd(ReadEnd) {}
  // The entry is built afresh at each collection, with revents cleared.
  void CollectFds(std::vector<pollfd> &Fds) override { Fds.push_back({Fd, POLLIN, 0}); }
  void OnReady(std::span<const pollfd> Fds) override {
    // A failed ASSERT leaves only OnReady, not the test that called it.
    ASSERT_EQ(Fds.size(), 1u);
    EXPECT_EQ(Fds[0].fd, Fd);
    EXPECT_NE(Fds[0].revents & POLLIN, 0);
    char Byte;
    // Taking the byte out matters: a pipe left readable would be ready again at the next Idle, and
    // the clock would not get its turn.
    Readings += read(Fd, &Byte, 1) == 1 ? 1 : 0;
  }
  int Fd;
  int Readings = 0;
};

TEST_F(HostTimerTest, IdleDeliversReadyDescriptorsBeforeJumpingTheClock) {
  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  PipeSource Source(Pipe[0]);
  firmware().AddWaitSource(&Source);
  EFI_EVENT Timeout = WaitTimer();
  BS->SetTimer(Timeout, TimerRelative, kTicksPerSecond);
  // Written before the first Idle, so the descriptor is ready while the timer is still a second
  // away.
  ASSERT_EQ(write(Pipe[1], "x", 1), 1);
  EXPECT_TRUE(firmware().Idle());
  EXPECT_EQ(Source.Readings, 1);
  EXPECT_EQ(Now(), 0u);
  EXPECT_TRUE(firmware().Idle()); // nothing ready now: time passes
  // With the pipe drained, the second Idle jumps straight to the timer's deadline.
  EXPECT_EQ(Now(), kTicksPerSecond);
  EXPECT_EQ(BS->CheckEvent(Timeout), EFI_SUCCESS);
  firmware().RemoveWaitSource(&Source);
  BS->CloseEvent(Timeout);
  close(Pipe[0]);
  close(Pipe[1]);
}

// These tests run in real time, so they check bounds and order instead of exact clock values.
class HostRealClockTimerTest : public FirmwareTest {};

TEST_F(HostRealClockTimerTest, WaitForEventSleepsUntilAShortTimerFires) {
  EFI_EVENT Timer = nullptr;
  BS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer);
  // Read before SetTimer, so the timer's deadline cannot lie earlier than Start plus 2 ms and the
  // lower bound below holds however slow the machine is.
  Ticks Start = firmware().clock().Now();
  BS->SetTimer(Timer, TimerRelative, 2 * kTicksPerMillisecond);
  UINTN Index = 1;
  EXPECT_EQ(BS->WaitForEvent(1, &Timer, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);
  EXPECT_GE(firmware().clock().Now() - Start, 2 * kTicksPerMillisecond);
  BS->CloseEvent(Timer);
}

// The cheap bound that spares most looks at the clock must never be
// behind it, or a due timer would be skipped.
TEST_F(HostRealClockTimerTest, TheCheapBoundOnTheClockIsNeverBehindIt) {
  Clock &Time = firmware().clock();
  for (int Look = 0; Look < 100000; ++Look) {
    // The order of the two reads matters. The exact clock comes first, so a bound read later has
    // no excuse for being smaller; the other way round, time passing in between could fail the
    // check.
    const Ticks Before = Time.Now();
    ASSERT_GE(Time.NotBeforeNow(), Before) << "look " << Look;
  }
}

// A timer that has become due fires at the next signal of any event, as
// it did when every signal read the clock.
TEST_F(HostRealClockTimerTest, ADueTimerFiresAtTheNextSignal) {
  Firings F{{}, &firmware().clock()};
  EFI_EVENT Timer = nullptr, Other = nullptr;
  ASSERT_EQ(BS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountFiring, &F, &Timer), EFI_SUCCESS);
  ASSERT_EQ(BS->CreateEvent(0, 0, nullptr, nullptr, &Other), EFI_SUCCESS);
  ASSERT_EQ(BS->SetTimer(Timer, TimerRelative, kTicksPerMillisecond), EFI_SUCCESS);
  // Taken after SetTimer, so no earlier than the timer's own deadline.
  const Ticks Deadline = firmware().clock().Now() + kTicksPerMillisecond;
  // Runs until the clock is strictly past Deadline, so the timer is certainly overdue when the
  // loop ends.
  while (firmware().clock().Now() <= Deadline) {
    // the clock alone, no boot service: nothing fires the timer early
  }
  EXPECT_TRUE(F.At.empty());
  // Other has no timer and no notify function; signaling it serves only to give the firmware a
  // chance to notice the overdue one.
  ASSERT_EQ(BS->SignalEvent(Other), EFI_SUCCESS);
  EXPECT_EQ(F.At.size(), 1u);
  BS->CloseEvent(Timer);
  BS->CloseEvent(Other);
}

TEST_F(HostRealClockTimerTest, AdvancingARealClockDoesNothing) {
  Ticks Before = firmware().clock().Now();
  firmware().clock().Advance(100 * kTicksPerSecond);
  // Had the advance taken effect, the difference would be at least 100 seconds.
  EXPECT_LT(firmware().clock().Now() - Before, 100 * kTicksPerSecond);
}

} // namespace
} // namespace tessaro::host

namespace tessaro::host {
namespace {

// A caller that busy-waits for what can never happen (virtual clock, no
// timer, no wait source) ends the process with a message, not a hang.
TEST(HostIdleDeathTest, SpinningOnNothingAbortsWithAMessage) {
  // The statement runs in a child process, so the abort does not take the test program with it.
  // The child must die and its error output must match the text.
  EXPECT_DEATH(
      {
        FirmwareOptions Options;
        Options.virtual_clock = true;
        Options.report_at_shutdown = false;
        Options.stuck_idle_limit = 10;
        Firmware F(Options);
        for (int I = 0; I < 9; ++I) {
          // The limit is 10, so these nine calls have to return false and leave the process alive.
          // The call after the loop is the tenth and must abort.
          if (F.Idle()) {
            return;  // would make the death test fail
          }
        }
        F.Idle();
      },
      "virtual clock is stuck");
}

}  // namespace
}  // namespace tessaro::host
