// The deferred-call service: each procedure runs exactly once, with its
// context, at its task priority; DispatchDeferredCalls runs everything
// queued for TPL_CALLBACK or lower before it returns.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "efi/efi_deferred_call.h"
#include "host/firmware.h"
#include "support/firmware_fixture.h"

namespace tessaro::host {
namespace {

// Queues a recording procedure through the firmware's deferred-call protocol and checks when, in
// what order and at which TPL it runs. A Call is the context of one queued run: RecordCall appends
// its name and the TPL it found to the shared Log, then may queue another Call or dispatch again
// if the Call asks for it. The fixture looks the service up in SetUp, so Make and Queue work only
// after that. The queue is given the address of a Call, so a Call must live until its dispatch.
struct Call {
  const char *Name;
  std::vector<std::pair<std::string, EFI_TPL>> *Log;
  EFI_BOOT_SERVICES *Bs;
  DEFERRED_CALL_PROTOCOL *Service;
  Call *QueueFromInside = nullptr; // queued (at TPL_CALLBACK) while this one runs
  bool DispatchFromInside = false;
};

// Reads its own TPL by raising to TPL_HIGH_LEVEL, which returns the level before the raise, and
// restoring it at once. The entry is logged before any nested work, so a call stands ahead of
// those it queues or dispatches.
VOID EFIAPI RecordCall(VOID *Context) {
  auto *C = static_cast<Call *>(Context);
  EFI_TPL Tpl = C->Bs->RaiseTPL(TPL_HIGH_LEVEL);
  C->Bs->RestoreTPL(Tpl);
  C->Log->emplace_back(C->Name, Tpl);
  if (C->QueueFromInside != nullptr) {
    C->Service->QueueDeferredCall(C->Service, TPL_CALLBACK, RecordCall, C->QueueFromInside);
  }
  // Comes after the queueing above, so the nested dispatch can already find the new call.
  if (C->DispatchFromInside) {
    C->Service->DispatchDeferredCalls(C->Service);
  }
}

class HostDeferredCallTest : public FirmwareTest {
protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    ASSERT_EQ(BS->LocateProtocol(&gDeferredCallProtocolGuid, nullptr,
                                 reinterpret_cast<void **>(&Service)),
              EFI_SUCCESS);
  }
  Call Make(const char *Name) { return Call{Name, &Log, BS, Service}; }
  void Queue(EFI_TPL Tpl, Call &C) {
    ASSERT_EQ(Service->QueueDeferredCall(Service, Tpl, RecordCall, &C), EFI_SUCCESS);
  }

  DEFERRED_CALL_PROTOCOL *Service = nullptr;
  std::vector<std::pair<std::string, EFI_TPL>> Log;
};

using Runs = std::vector<std::pair<std::string, EFI_TPL>>;

TEST_F(HostDeferredCallTest, DispatchRunsEachQueuedCallOnceAtItsTpl) {
  Call A = Make("a"), B = Make("b"), N = Make("n");
  Queue(TPL_CALLBACK, A);
  Queue(TPL_CALLBACK, B);
  // Queued last but expected first: the higher TPL goes ahead, and calls of equal TPL keep their
  // queue order, giving n, a, b.
  Queue(TPL_NOTIFY, N);
  EXPECT_TRUE(Log.empty()); // nothing runs before a dispatch
  Service->DispatchDeferredCalls(Service);
  EXPECT_EQ(Log, (Runs{{"n", TPL_NOTIFY}, {"a", TPL_CALLBACK}, {"b", TPL_CALLBACK}}));
  Service->DispatchDeferredCalls(Service);
  EXPECT_EQ(Log.size(), 3u);
  EXPECT_EQ(firmware().events().CurrentTpl(), TPL_APPLICATION);
}

TEST_F(HostDeferredCallTest, CallsQueuedDuringADispatchRunInIt) {
  Call Second = Make("second");
  Call First = Make("first");
  First.QueueFromInside = &Second;
  Queue(TPL_CALLBACK, First);
  Service->DispatchDeferredCalls(Service);
  EXPECT_EQ(Log, (Runs{{"first", TPL_CALLBACK}, {"second", TPL_CALLBACK}}));
}

TEST_F(HostDeferredCallTest, ANestedDispatchRunsNothingTwice) {
  Call Inner = Make("inner");
  Call Outer = Make("outer");
  Outer.QueueFromInside = &Inner;
  Outer.DispatchFromInside = true;
  Call Later = Make("later");
  Queue(TPL_CALLBACK, Outer);
  Queue(TPL_CALLBACK, Later);
  Service->DispatchDeferredCalls(Service);
  // Outer queues Inner and dispatches while Later still waits, and three calls must give three
  // entries. Only the first place is checked; the order of the other two is left open.
  ASSERT_EQ(Log.size(), 3u);
  EXPECT_EQ(Log[0].first, "outer");
}

TEST_F(HostDeferredCallTest, ACallerAboveTheCallsTplLeavesThemQueued) {
  Call A = Make("a");
  Queue(TPL_CALLBACK, A);
  EFI_TPL Old = BS->RaiseTPL(TPL_NOTIFY);
  Service->DispatchDeferredCalls(Service); // would have to lower the TPL
  EXPECT_TRUE(Log.empty());
  BS->RestoreTPL(Old);
  // Back at TPL_APPLICATION the call is still pending, since restoring the TPL does not dispatch;
  // it takes the next dispatch to run it.
  EXPECT_EQ(firmware().deferred_calls().Pending(), 1u);
  Service->DispatchDeferredCalls(Service);
  EXPECT_EQ(Log, (Runs{{"a", TPL_CALLBACK}}));
}

// What the driver's send notify does: queue the completion from TPL_NOTIFY.
VOID EFIAPI QueueFromNotify(EFI_EVENT, VOID *Context) {
  auto *C = static_cast<Call *>(Context);
  C->Service->QueueDeferredCall(C->Service, TPL_CALLBACK, RecordCall, C);
}

TEST_F(HostDeferredCallTest, CallsQueuedFromANotifyFunctionRunAtTheNextDispatch) {
  Call A = Make("from-notify");
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(BS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, QueueFromNotify, &A, &Event),
            EFI_SUCCESS);
  // Signalled at TPL_APPLICATION, the notify runs inside this call, yet it only queues, so Log
  // stays empty.
  BS->SignalEvent(Event);
  EXPECT_TRUE(Log.empty());
  Service->DispatchDeferredCalls(Service);
  EXPECT_EQ(Log, (Runs{{"from-notify", TPL_CALLBACK}}));
  BS->CloseEvent(Event);
}

TEST_F(HostDeferredCallTest, QueueRefusesWhatCouldNeverRun) {
  EXPECT_EQ(Service->QueueDeferredCall(Service, TPL_CALLBACK, nullptr, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Service->QueueDeferredCall(Service, TPL_HIGH_LEVEL + 1, RecordCall, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(firmware().deferred_calls().Pending(), 0u);
}

TEST(HostDeferredCallShutdownTest, ACallNeverDispatchedIsReported) {
  FirmwareOptions Options;
  Options.report_at_shutdown = false;
  Firmware F(Options);
  std::vector<std::pair<std::string, EFI_TPL>> Log;
  Call A{"never", &Log, F.BootServices(), F.deferred_calls().Protocol()};
  F.deferred_calls().Queue(TPL_CALLBACK, RecordCall, &A);
  EXPECT_NE(F.Report().find("1 deferred call(s) queued and never run"), std::string::npos);
  // Draining the queue empties the report as well, and does so while A and Log are still alive.
  F.deferred_calls().Dispatch();
  EXPECT_EQ(F.Report(), "");
}

} // namespace
} // namespace tessaro::host
