// Events and task priorities as the driver relies on them: when notify
// functions run, in which order, and what CheckEvent and WaitForEvent
// accept.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/firmware.h"
#include "support/firmware_fixture.h"

namespace tessaro::host {
namespace {

// A notify function's context: its name, the log it writes into, and what
// it does besides writing.
struct Probe {
  // Sets the name alone; Log and Bs stay null until Make fills them in, and RecordNotify uses both
  // unchecked.
  explicit Probe(const char *ProbeName) : Name(ProbeName) {}
  const char *Name;
  std::vector<std::string> *Log = nullptr;
  EFI_BOOT_SERVICES *Bs = nullptr;
  EFI_EVENT SignalFromNotify = nullptr; // signalled from inside the notify
  bool CloseSelf = false;
  EFI_TPL SeenTpl = 0;
};

// Logs first, then measures, then does the extra work, so a notify started by SignalFromNotify
// appears after the one that signalled it.
VOID EFIAPI RecordNotify(EFI_EVENT Event, VOID *Context) {
  auto *P = static_cast<Probe *>(Context);
  P->Log->push_back(P->Name);
  // The TPL a notify runs at is its event's: raising to it is allowed,
  // restoring tells us what it was.
  EFI_TPL Tpl = P->Bs->RaiseTPL(TPL_HIGH_LEVEL);
  P->Bs->RestoreTPL(Tpl);
  P->SeenTpl = Tpl;
  // The event may be this notify's own: that is how a wait event becomes signalled during
  // CheckEvent.
  if (P->SignalFromNotify != nullptr) {
    P->Bs->SignalEvent(P->SignalFromNotify);
  }
  if (P->CloseSelf) {
    P->Bs->CloseEvent(Event);
  }
}

class HostEventsTest : public FirmwareTest {
protected:
  // The event keeps the address of P, so P must stay alive as long as the notify can run, and
  // changes a test makes to P afterwards still take effect. Each event is remembered for TearDown,
  // closed by the test or not.
  EFI_EVENT Make(UINT32 Type, EFI_TPL Tpl, Probe &P) {
    P.Log = &Log;
    P.Bs = BS;
    EFI_EVENT Event = nullptr;
    EXPECT_EQ(BS->CreateEvent(Type, Tpl, RecordNotify, &P, &Event), EFI_SUCCESS);
    Opened.push_back(Event);
    return Event;
  }
  void TearDown() override {
    for (EFI_EVENT Event : Opened) {
      BS->CloseEvent(Event); // those a test closed already give EFI_INVALID_PARAMETER
    }
    FirmwareTest::TearDown();
  }
  std::vector<std::string> Log;
  std::vector<EFI_EVENT> Opened;
};

TEST_F(HostEventsTest, NotifyRunsOnlyOnceTheTplFallsBelowItsOwn) {
  Probe P{"callback"};
  EFI_EVENT Event = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, P);
  EFI_TPL Old = BS->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(BS->SignalEvent(Event), EFI_SUCCESS);
  EXPECT_TRUE(Log.empty()); // at its own TPL it must wait
  // A raise and restore that end at TPL_CALLBACK must not release the notify: the level has to
  // fall below the event's own, and 8 is not below 8.
  EFI_TPL Inner = BS->RaiseTPL(TPL_NOTIFY);
  BS->RestoreTPL(Inner);
  EXPECT_TRUE(Log.empty());
  BS->RestoreTPL(Old);
  EXPECT_EQ(Log, std::vector<std::string>{"callback"});
  EXPECT_EQ(P.SeenTpl, TPL_CALLBACK);
  EXPECT_EQ(firmware().events().CurrentTpl(), TPL_APPLICATION);
}

TEST_F(HostEventsTest, SignalBelowTheEventTplRunsTheNotifyAtOnce) {
  Probe P{"notify"};
  EFI_EVENT Event = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, P);
  EFI_TPL Old = BS->RaiseTPL(TPL_CALLBACK);
  // TPL_CALLBACK (8) is below the event's TPL_NOTIFY (16), so the notify runs inside SignalEvent,
  // before it returns.
  EXPECT_EQ(BS->SignalEvent(Event), EFI_SUCCESS);
  EXPECT_EQ(Log, std::vector<std::string>{"notify"});
  EXPECT_EQ(P.SeenTpl, TPL_NOTIFY);
  BS->RestoreTPL(Old);
  EXPECT_EQ(Log.size(), 1u); // once: the signal was consumed by the notify
}

TEST_F(HostEventsTest, PendingNotifiesRunHighestTplFirstThenInSignalOrder) {
  Probe C1{"callback-1"}, N1{"notify-1"}, C2{"callback-2"}, N2{"notify-2"};
  EFI_EVENT EC1 = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, C1);
  EFI_EVENT EN1 = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, N1);
  EFI_EVENT EC2 = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, C2);
  EFI_EVENT EN2 = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, N2);
  EFI_TPL Old = BS->RaiseTPL(TPL_HIGH_LEVEL);
  for (EFI_EVENT E : {EC1, EN1, EC2, EN2}) {
    BS->SignalEvent(E);
  }
  BS->SignalEvent(EC1); // already pending: no second run
  EXPECT_TRUE(Log.empty());
  BS->RestoreTPL(Old);
  // Signalled as callback-1, notify-1, callback-2, notify-2: sorted by TPL, with signal order kept
  // inside each level.
  EXPECT_EQ(Log, (std::vector<std::string>{"notify-1", "notify-2", "callback-1", "callback-2"}));
}

TEST_F(HostEventsTest, RestoringToAnIntermediateTplRunsOnlyTheHigherNotifies) {
  Probe C{"callback"}, N{"notify"};
  EFI_EVENT EC = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, C);
  EFI_EVENT EN = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, N);
  EFI_TPL Outer = BS->RaiseTPL(TPL_CALLBACK);
  EFI_TPL Inner = BS->RaiseTPL(TPL_HIGH_LEVEL);
  BS->SignalEvent(EC);
  BS->SignalEvent(EN);
  // Drops from 31 to 8. The notify at 16 lies above that and runs; the callback at 8 has to wait
  // for the outer restore.
  BS->RestoreTPL(Inner);
  EXPECT_EQ(Log, std::vector<std::string>{"notify"});
  BS->RestoreTPL(Outer);
  EXPECT_EQ(Log, (std::vector<std::string>{"notify", "callback"}));
}

TEST_F(HostEventsTest, ANotifyThatSignalsAHigherEventIsInterruptedByIt) {
  Probe High{"high"};
  EFI_EVENT EH = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, High);
  Probe Low{"low"};
  Low.SignalFromNotify = EH;
  EFI_EVENT EL = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Low);
  BS->SignalEvent(EL);
  EXPECT_EQ(Log, (std::vector<std::string>{"low", "high"}));
  EXPECT_EQ(High.SeenTpl, TPL_NOTIFY);
}

TEST_F(HostEventsTest, ClosingAnEventDropsItsPendingNotify) {
  Probe P{"closed"};
  EFI_EVENT Event = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, P);
  EFI_TPL Old = BS->RaiseTPL(TPL_NOTIFY);
  BS->SignalEvent(Event);
  EXPECT_EQ(BS->CloseEvent(Event), EFI_SUCCESS);
  BS->RestoreTPL(Old);
  EXPECT_TRUE(Log.empty());
  EXPECT_EQ(BS->SignalEvent(Event), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BS->CloseEvent(Event), EFI_INVALID_PARAMETER);
}

TEST_F(HostEventsTest, ANotifyMayCloseItsOwnEvent) {
  Probe P{"self-closing"};
  P.CloseSelf = true;
  EFI_EVENT Event = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, P);
  BS->SignalEvent(Event);
  EXPECT_EQ(Log.size(), 1u);
  EXPECT_FALSE(firmware().events().IsEvent(Event));
}

TEST_F(HostEventsTest, CheckEventRefusesSignalEventsAndConsumesWaitSignals) {
  Probe S{"signal"};
  EFI_EVENT Signal = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, S);
  EXPECT_EQ(BS->CheckEvent(Signal), EFI_INVALID_PARAMETER);

  EFI_EVENT Plain = nullptr;
  // Type 0 has no notify, so a signal stays on the event until a check consumes it.
  ASSERT_EQ(BS->CreateEvent(0, 0, nullptr, nullptr, &Plain), EFI_SUCCESS);
  EXPECT_EQ(BS->CheckEvent(Plain), EFI_NOT_READY);
  BS->SignalEvent(Plain);
  EXPECT_EQ(BS->CheckEvent(Plain), EFI_SUCCESS);
  EXPECT_EQ(BS->CheckEvent(Plain), EFI_NOT_READY); // the check consumed it
  BS->CloseEvent(Plain);
}

TEST_F(HostEventsTest, CheckEventOnAWaitEventRunsItsNotify) {
  Probe W{"wait"};
  EFI_EVENT Wait = Make(EVT_NOTIFY_WAIT, TPL_CALLBACK, W);
  // The event is unsignalled, so the check runs the notify and looks again; this notify only logs,
  // hence not ready.
  EXPECT_EQ(BS->CheckEvent(Wait), EFI_NOT_READY);
  EXPECT_EQ(Log, std::vector<std::string>{"wait"});
  // A notify that signals its event makes the same check succeed.
  W.SignalFromNotify = Wait;
  EXPECT_EQ(BS->CheckEvent(Wait), EFI_SUCCESS);
  EXPECT_EQ(Log.size(), 2u);
  // Signalled already: no notify needed.
  BS->SignalEvent(Wait);
  EXPECT_EQ(BS->CheckEvent(Wait), EFI_SUCCESS);
  EXPECT_EQ(Log.size(), 2u);
}

TEST_F(HostEventsTest, CheckEventAtOrAboveTheWaitTplLeavesTheNotifyQueued) {
  Probe W{"wait"};
  EFI_EVENT Wait = Make(EVT_NOTIFY_WAIT, TPL_CALLBACK, W);
  EFI_TPL Old = BS->RaiseTPL(TPL_CALLBACK);
  // The check queues the notify but cannot run it at 8, its own level, so it returns not ready;
  // the restore then runs it.
  EXPECT_EQ(BS->CheckEvent(Wait), EFI_NOT_READY);
  EXPECT_TRUE(Log.empty());
  BS->RestoreTPL(Old);
  EXPECT_EQ(Log, std::vector<std::string>{"wait"});
}

TEST_F(HostEventsTest, WaitForEventReturnsTheSignalledIndexAndRefusesBadLists) {
  EFI_EVENT A = nullptr, B = nullptr;
  ASSERT_EQ(BS->CreateEvent(0, 0, nullptr, nullptr, &A), EFI_SUCCESS);
  ASSERT_EQ(BS->CreateEvent(0, 0, nullptr, nullptr, &B), EFI_SUCCESS);
  BS->SignalEvent(B);
  EFI_EVENT List[] = {A, B};
  UINTN Index = 99;
  EXPECT_EQ(BS->WaitForEvent(2, List, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 1u);

  Probe S{"signal"};
  EFI_EVENT Signal = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, S);
  // A is unsignalled, so the wait cannot finish on it and reaches Signal at position 1, the value
  // Index holds after the refusal.
  EFI_EVENT WithSignal[] = {A, Signal};
  EXPECT_EQ(BS->WaitForEvent(2, WithSignal, &Index), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Index, 1u);
  EXPECT_EQ(BS->WaitForEvent(0, List, &Index), EFI_INVALID_PARAMETER);

  // A is signalled beforehand so that the raised TPL is the sole reason for the refusal: waiting
  // is allowed at TPL_APPLICATION only.
  BS->SignalEvent(A);
  EFI_TPL Old = BS->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(BS->WaitForEvent(1, List, &Index), EFI_UNSUPPORTED);
  BS->RestoreTPL(Old);
  BS->CloseEvent(A);
  BS->CloseEvent(B);
}

TEST_F(HostEventsTest, EventGroupMembersAreSignalledTogether) {
  static const EFI_GUID Group = {0x1234, 0x5678, 0x9ABC, {1, 2, 3, 4, 5, 6, 7, 8}};
  Probe P1{"one"}, P2{"two"}, Outside{"outside"};
  EFI_EVENT E1 = nullptr, E2 = nullptr;
  // These events need CreateEventEx for the group, so the loop does what Make otherwise would:
  // fill in the Probe and remember the event.
  for (auto [Probe, Event] : {std::pair{&P1, &E1}, std::pair{&P2, &E2}}) {
    Probe->Log = &Log;
    Probe->Bs = BS;
    ASSERT_EQ(
        BS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, Probe, &Group, Event),
        EFI_SUCCESS);
    Opened.push_back(*Event);
  }
  Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Outside);
  BS->SignalEvent(E2);
  // Only E2 was signalled, yet one comes first, in order of creation. Outside has no group and
  // stays out.
  EXPECT_EQ(Log, (std::vector<std::string>{"one", "two"}));
}

// One row for CreateEvent: the arguments and the status they should give. Name becomes part of the
// test name, so it has to be unique and valid there.
struct CreateCase {
  const char *Name;
  UINT32 Type;
  EFI_TPL Tpl;
  bool WithNotify;
  EFI_STATUS Expected;
};

// Derives from FirmwareTest directly, so HostEventsTest's TearDown does not close events here; the
// test closes what it creates.
class HostCreateEventTest : public FirmwareTest,
                            public ::testing::WithParamInterface<CreateCase> {};

TEST_P(HostCreateEventTest, ChecksTypeTplAndNotify) {
  const CreateCase &C = GetParam();
  EFI_EVENT Event = nullptr;
  // No case signals its event, so RecordNotify never runs and this Probe may keep its null Log and
  // Bs.
  static Probe Unused{"unused"};
  EXPECT_EQ(BS->CreateEvent(C.Type, C.Tpl, C.WithNotify ? RecordNotify : nullptr, &Unused, &Event),
            C.Expected);
  if (C.Expected == EFI_SUCCESS) {
    EXPECT_EQ(BS->CloseEvent(Event), EFI_SUCCESS);
  }
}

// A row without a notify may pass TPL 0, as Plain and Timer do. With a notify the TPL must lie
// strictly between TPL_APPLICATION and TPL_HIGH_LEVEL, and wait and signal exclude each other.
// Each refused row breaks one of these rules, lacks a notify it needs or sets a type bit outside
// the known ones.
INSTANTIATE_TEST_SUITE_P(
    HostEvents, HostCreateEventTest,
    ::testing::Values(CreateCase{"Plain", 0, 0, false, EFI_SUCCESS},
                      CreateCase{"Timer", EVT_TIMER, 0, false, EFI_SUCCESS},
                      CreateCase{"TimerSignal", EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, true,
                                 EFI_SUCCESS},
                      CreateCase{"WaitAndSignal", EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                                 true, EFI_INVALID_PARAMETER},
                      CreateCase{"SignalWithoutNotify", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, false,
                                 EFI_INVALID_PARAMETER},
                      CreateCase{"NotifyAtApplication", EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true,
                                 EFI_INVALID_PARAMETER},
                      CreateCase{"NotifyAtHighLevel", EVT_NOTIFY_WAIT, TPL_HIGH_LEVEL, true,
                                 EFI_INVALID_PARAMETER},
                      CreateCase{"UnknownBits", 0x00000400, 0, false, EFI_INVALID_PARAMETER}),
    [](const ::testing::TestParamInfo<CreateCase> &Info) { return std::string(Info.param.Name); });

TEST_F(HostEventsTest, BogusEventsAreRefusedNotFollowed) {
  int NotAnEvent = 0;
  // Null, the address of a local, an invented address and a real handle of another kind. The
  // invented one may not be mapped, so a service has to know its events without reading through
  // the pointer.
  EFI_EVENT Bogus[] = {nullptr, &NotAnEvent, reinterpret_cast<EFI_EVENT>(0x4556000000001230ULL),
                       firmware().CoreImageHandle()};
  for (EFI_EVENT E : Bogus) {
    EXPECT_EQ(BS->SignalEvent(E), EFI_INVALID_PARAMETER);
    EXPECT_EQ(BS->CheckEvent(E), EFI_INVALID_PARAMETER);
    EXPECT_EQ(BS->CloseEvent(E), EFI_INVALID_PARAMETER);
    EXPECT_EQ(BS->SetTimer(E, TimerRelative, 1), EFI_INVALID_PARAMETER);
  }
}

TEST_F(HostEventsTest, TplMisuseIsRecordedAsAFault) {
  EFI_TPL Old = BS->RaiseTPL(TPL_NOTIFY);
  BS->RaiseTPL(TPL_CALLBACK); // a raise may not lower
  // Both misuses leave the level where it was and add one fault each.
  EXPECT_EQ(firmware().events().CurrentTpl(), TPL_NOTIFY);
  BS->RestoreTPL(Old);
  BS->RestoreTPL(TPL_NOTIFY); // a restore may not raise
  EXPECT_EQ(firmware().events().CurrentTpl(), TPL_APPLICATION);
  EXPECT_EQ(firmware().Faults().size(), 2u);

  EFI_TPL Raised = BS->RaiseTPL(TPL_HIGH_LEVEL);
  void *Buffer = nullptr;
  BS->AllocatePool(EfiBootServicesData, 8, &Buffer); // pool services end at TPL_NOTIFY
  BS->RestoreTPL(Raised);
  // Freed back at TPL_APPLICATION, so the allocation is the only one of the pair to add a fault,
  // the third in all.
  BS->FreePool(Buffer);
  EXPECT_EQ(firmware().Faults().size(), 3u);
  firmware().ClearFaults();
}

} // namespace
} // namespace tessaro::host
