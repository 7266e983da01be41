// The events behind the TCP and TLS tokens: the flag notify, the connection
// events, the send event and its notify, the TLS I/O tokens.

#include <gtest/gtest.h>

#include <memory>

#include "support/firmware_fixture.h"
#include "support/transport_rig.h"
#include "support/deferred_call.h"
#include "tcp/tcp_events.h"
#include "tls/tls_session.h"

namespace tessaro::testing {
namespace {

// Boot services whose n-th CreateEvent (from 1) fails; the driver's gBS
// points at them while a FailingCreateEvent lives.
class FailingCreateEvent {
 public:
  // Both initialisers read gBS before the body redirects it. The table is a copy with one entry
  // replaced, so the other boot services keep working. The count restarts here, which makes the
  // number relative to this object's creation.
  FailingCreateEvent(unsigned failing) : saved_(gBS), table_(*gBS) {
    failing_ = failing;
    calls_ = 0;
    real_ = saved_->CreateEvent;
    table_.CreateEvent = Create;
    gBS = &table_;
  }
  // Without this, gBS would point into a destroyed object and later calls would go through a dead
  // table.
  ~FailingCreateEvent() { gBS = saved_; }

 private:
  static EFI_STATUS EFIAPI Create(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, VOID *Context,
                                  EFI_EVENT *Event) {
    // The count is raised before the comparison. With failing_ = 2 the first call makes a real
    // event, the second fails without writing Event, and a third would succeed again.
    if (++calls_ == failing_) return EFI_OUT_OF_RESOURCES;
    return real_(Type, Tpl, Notify, Context, Event);
  }
  // Static because Create must have the plain firmware signature and receives no object. As a
  // consequence, one such object can be in use at a time.
  static inline unsigned failing_ = 0;
  static inline unsigned calls_ = 0;
  static inline EFI_CREATE_EVENT real_ = nullptr;
  EFI_BOOT_SERVICES *saved_;
  EFI_BOOT_SERVICES table_;
};

// Gives a test a rig over IPv4 or IPv6. MakeRig may be called repeatedly, and the loops below use
// this to start each case with untouched tokens.
class TcpEventsTest : public host::VirtualClockFirmwareTest {
protected:
  void MakeRig(bool ipv6 = false) {
    rig_.reset();
    rig_ = std::make_unique<TransportRig>(firmware(), TransportRigOptions{.ipv6 = ipv6});
    ASSERT_EQ(rig_->Status(), EFI_SUCCESS) << rig_->Failure();
    instance_ = rig_->instance();
  }
  void TearDown() override {
    rig_.reset();
    VirtualClockFirmwareTest::TearDown();
  }

  std::unique_ptr<TransportRig> rig_;
  HttpInstance *instance_ = nullptr;
};

TEST_F(TcpEventsTest, TheFlagNotifySetsItsFlagOnlyWithBothEventAndContext) {
  BOOLEAN flag = FALSE;
  // An address serves as a non-null event value. It is handed to the notify directly and never
  // reaches the event services.
  EFI_EVENT some_event = reinterpret_cast<EFI_EVENT>(&flag);
  NotifySetFlag(nullptr, &flag);
  EXPECT_FALSE(flag);
  // There is no flag to look at here; the point is that the call returns without writing through
  // the null context.
  NotifySetFlag(some_event, nullptr);
  NotifySetFlag(some_event, &flag);
  EXPECT_TRUE(flag);
}

TEST_F(TcpEventsTest, ConnectionEventsSetTheirDoneFlags) {
  MakeRig();
  ASSERT_EQ(CreateConnectionEvents(instance_), EFI_SUCCESS);
  // Signalling by hand takes the place of TCP completing the token. The notify has run by the time
  // SignalEvent returns, so the flag can be checked on the next line.
  ASSERT_EQ(BS->SignalEvent(instance_->Tcp4OpenToken.CompletionToken.Event), EFI_SUCCESS);
  EXPECT_TRUE(instance_->Tcp4OpenSignalled);
  EXPECT_FALSE(instance_->Tcp4ShutSignalled);
  ASSERT_EQ(BS->SignalEvent(instance_->Tcp4ShutToken.CompletionToken.Event), EFI_SUCCESS);
  EXPECT_TRUE(instance_->Tcp4ShutSignalled);
  CloseConnectionEvents(instance_);
  EXPECT_EQ(instance_->Tcp4OpenToken.CompletionToken.Event, nullptr);
  EXPECT_EQ(instance_->Tcp4ShutToken.CompletionToken.Event, nullptr);
}

TEST_F(TcpEventsTest, ClosingConnectionEventsIsHarmlessBeforeAndAfter) {
  MakeRig();
  size_t events = firmware().events().Count();
  CloseConnectionEvents(instance_);
  EXPECT_EQ(firmware().events().Count(), events);
  ASSERT_EQ(CreateConnectionEvents(instance_), EFI_SUCCESS);
  // Two events: one for open, one for shut.
  EXPECT_EQ(firmware().events().Count(), events + 2);
  CloseConnectionEvents(instance_);
  // The first close sets the handles to null, so the second finds nothing to close and the count
  // does not drop below the starting value.
  CloseConnectionEvents(instance_);
  EXPECT_EQ(firmware().events().Count(), events);
}

TEST_F(TcpEventsTest, AFailedConnectionEventLeavesNoEventBehind) {
  for (bool ipv6 : {false, true}) {
    // A failure at creation 1 leaves nothing to undo. At creation 2 one event exists already and
    // has to be closed again, which the event count below checks.
    for (unsigned failing : {1u, 2u}) {
      SCOPED_TRACE(::testing::Message() << (ipv6 ? "TCP6" : "TCP4") << ", creation " << failing << " fails");
      MakeRig(ipv6);
      size_t events = firmware().events().Count();
      {
        // The block restores gBS before the next pass builds its rig, whose own events must not
        // fail.
        FailingCreateEvent failure(failing);
        EXPECT_EQ(CreateConnectionEvents(instance_), EFI_OUT_OF_RESOURCES);
      }
      EXPECT_EQ(firmware().events().Count(), events);
      EXPECT_EQ(instance_->Tcp4OpenToken.CompletionToken.Event, nullptr);
      EXPECT_EQ(instance_->Tcp6OpenToken.CompletionToken.Event, nullptr);
    }
  }
}

TEST_F(TcpEventsTest, ASendEventPrefillsItsTokenForOnePushedFragment) {
  for (bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "TCP6" : "TCP4");
    MakeRig(ipv6);
    HttpTokenWrap *wrap = rig_->NewWrap();
    ASSERT_EQ(CreateSendEvent(wrap), EFI_SUCCESS);
    if (ipv6) {
      // EFI_NOT_READY marks a token that has not completed, so it cannot be mistaken for
      // EFI_SUCCESS, which is zero.
      EXPECT_EQ(wrap->Tcp6SendToken.CompletionToken.Status, EFI_NOT_READY);
      // The token points at data inside the same wrap, so the wrap must neither move nor be freed
      // while TCP holds the token.
      EXPECT_EQ(wrap->Tcp6SendToken.Packet.TxData, &wrap->Tcp6SendData);
      EXPECT_TRUE(wrap->Tcp6SendData.Push);
      EXPECT_FALSE(wrap->Tcp6SendData.Urgent);
      EXPECT_EQ(wrap->Tcp6SendData.FragmentCount, 1u);
      EXPECT_EQ(wrap->Tcp4SendToken.CompletionToken.Event, nullptr);
    } else {
      EXPECT_EQ(wrap->Tcp4SendToken.CompletionToken.Status, EFI_NOT_READY);
      EXPECT_EQ(wrap->Tcp4SendToken.Packet.TxData, &wrap->Tcp4SendData);
      EXPECT_TRUE(wrap->Tcp4SendData.Push);
      EXPECT_FALSE(wrap->Tcp4SendData.Urgent);
      EXPECT_EQ(wrap->Tcp4SendData.FragmentCount, 1u);
      EXPECT_EQ(wrap->Tcp6SendToken.CompletionToken.Event, nullptr);
    }
  }
}

TEST_F(TcpEventsTest, AFailedSendEventLeavesTheTokenUnfilled) {
  MakeRig();
  HttpTokenWrap *wrap = rig_->NewWrap();
  FailingCreateEvent failure(1);
  EXPECT_EQ(CreateSendEvent(wrap), EFI_OUT_OF_RESOURCES);
  // The token's fields are filled after the event exists, so a failed creation leaves them as they
  // were in the new wrap.
  EXPECT_EQ(wrap->Tcp4SendToken.Packet.TxData, nullptr);
  EXPECT_EQ(wrap->Tcp4SendData.FragmentCount, 0u);
}

// The send event's notify runs at TPL_NOTIFY and does no completion work
// there: it only queues the transmit completion for TPL_CALLBACK.
TEST_F(TcpEventsTest, TheTransmitNotifyDefersTheCompletion) {
  MakeRig();
  HttpTokenWrap *wrap = rig_->NewWrap();
  ASSERT_EQ(CreateSendEvent(wrap), EFI_SUCCESS);
  // Set by hand as TCP would before signalling; the completion later reports this status.
  wrap->Tcp4SendToken.CompletionToken.Status = EFI_SUCCESS;
  size_t pending = firmware().deferred_calls().Pending();
  ASSERT_EQ(BS->SignalEvent(wrap->Tcp4SendToken.CompletionToken.Event), EFI_SUCCESS);
  EXPECT_EQ(firmware().deferred_calls().Pending(), pending + 1);
  // The signal has returned and one call is queued, yet the token is still open: completion waits
  // for the dispatch below.
  EXPECT_FALSE(rig_->TokenDone(wrap));
  DeferredCallDispatch();
  // Starts with a value other than the expected one, so the last check passes only if TokenDone
  // writes the status.
  EFI_STATUS status = EFI_NOT_READY;
  EXPECT_TRUE(rig_->TokenDone(wrap, &status));
  EXPECT_EQ(status, EFI_SUCCESS);
}

TEST_F(TcpEventsTest, TlsIoTokensAreMadeForTheInstancesVersionAndSetTheSharedFlags) {
  for (bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "TCP6" : "TCP4");
    MakeRig(ipv6);
    instance_->TlsRxDone = TRUE;  // left over from an earlier connection
    ASSERT_EQ(TlsCreateIoTokens(instance_), EFI_SUCCESS);
    EXPECT_FALSE(instance_->TlsRxDone);
    // The tokens differ by IP version but the done flags are shared, so the checks after the
    // signals are the same for both.
    EFI_EVENT tx = ipv6 ? instance_->TlsTxToken6.CompletionToken.Event : instance_->TlsTxToken4.CompletionToken.Event;
    EFI_EVENT rx = ipv6 ? instance_->TlsRxToken6.CompletionToken.Event : instance_->TlsRxToken4.CompletionToken.Event;
    ASSERT_NE(tx, nullptr);
    ASSERT_NE(rx, nullptr);
    if (ipv6) {
      EXPECT_EQ(instance_->TlsTxToken6.Packet.TxData, &instance_->TlsTxData6);
      EXPECT_TRUE(instance_->TlsTxData6.Push);
      EXPECT_EQ(instance_->TlsTxData6.FragmentCount, 1u);
      EXPECT_EQ(instance_->TlsRxToken6.Packet.RxData, &instance_->TlsRxData6);
      EXPECT_EQ(instance_->TlsRxToken6.CompletionToken.Status, EFI_NOT_READY);
      EXPECT_EQ(instance_->TlsTxToken4.CompletionToken.Event, nullptr);
    } else {
      EXPECT_EQ(instance_->TlsTxToken4.Packet.TxData, &instance_->TlsTxData4);
      EXPECT_TRUE(instance_->TlsTxData4.Push);
      EXPECT_EQ(instance_->TlsTxData4.FragmentCount, 1u);
      EXPECT_EQ(instance_->TlsRxToken4.Packet.RxData, &instance_->TlsRxData4);
      EXPECT_EQ(instance_->TlsRxToken4.CompletionToken.Status, EFI_NOT_READY);
      EXPECT_EQ(instance_->TlsTxToken6.CompletionToken.Event, nullptr);
    }
    BS->SignalEvent(tx);
    EXPECT_TRUE(instance_->TlsTxDone);
    // Checked between the two signals to show that the transmit event does not set the receive
    // flag.
    EXPECT_FALSE(instance_->TlsRxDone);
    BS->SignalEvent(rx);
    EXPECT_TRUE(instance_->TlsRxDone);

    size_t events = firmware().events().Count();
    TlsCloseIoTokens(instance_);
    TlsCloseIoTokens(instance_);
    // The count was taken with both events alive, so two closes in a row must remove exactly two:
    // the second one does nothing.
    EXPECT_EQ(firmware().events().Count(), events - 2);
  }
}

TEST_F(TcpEventsTest, AFailedTlsIoTokenLeavesNoEventBehind) {
  for (unsigned failing : {1u, 2u}) {
    SCOPED_TRACE(::testing::Message() << "creation " << failing << " fails");
    MakeRig();
    size_t events = firmware().events().Count();
    {
      FailingCreateEvent failure(failing);
      EXPECT_EQ(TlsCreateIoTokens(instance_), EFI_OUT_OF_RESOURCES);
    }
    EXPECT_EQ(firmware().events().Count(), events);
    // With failing = 2 one event had already been created. The count shows that it was closed, and
    // the null handle that a later close will not touch it again.
    EXPECT_EQ(instance_->TlsTxToken4.CompletionToken.Event, nullptr);
  }
}

}  // namespace
}  // namespace tessaro::testing
