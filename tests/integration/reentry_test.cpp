// Callers that go on from their token notify functions: at every place where
// the driver completes a caller's token, a notify (at TPL_CALLBACK, as UEFI
// allows) calls back into the driver: Configure with no data, DestroyChild,
// Request with the same token again or a new one, Response, Cancel, Poll.
// Whatever it does, no request is corrupted or sent to a server other than
// its URL's, every accepted token completes exactly once with a status that
// says what happened, and nothing is left allocated or written after its
// release (the firmware's pool checks; the sanitizer build runs this too).
// Each case also runs on a platform whose idle loop, and so TCP's Poll,
// dispatches deferred calls by itself.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "host/clock.h"
#include "support/response_bytes.h"
#include "support/response_fixture.h"

namespace {

using namespace tessaro::testing;

enum class Place {
  kRequestCompletion,   // the transmit completion of a Request token
  kResponseCompletion,  // the response worker's completion
  kWaitingAborted,      // requests waiting for A, aborted by a Request to B
  kUnconfigure,         // clean-up of Configure with no data
  kDestroyChild,
  kStop,
  kUnload,
};

enum class Action { kUnconfigure, kDestroyChild, kRequestSameToken, kRequestNewToken, kResponse, kCancel, kPoll };

struct Row {
  Place place;
  Action action;
  bool platform_dispatches;
};

const char *Name(Place place) {
  switch (place) {
    case Place::kRequestCompletion: return "RequestCompletion";
    case Place::kResponseCompletion: return "ResponseCompletion";
    case Place::kWaitingAborted: return "WaitingAborted";
    case Place::kUnconfigure: return "Unconfigure";
    case Place::kDestroyChild: return "DestroyChild";
    case Place::kStop: return "Stop";
    case Place::kUnload: return "Unload";
  }
  return "";
}

const char *Name(Action action) {
  switch (action) {
    case Action::kUnconfigure: return "Unconfigure";
    case Action::kDestroyChild: return "DestroyChild";
    case Action::kRequestSameToken: return "SameTokenAgain";
    case Action::kRequestNewToken: return "NewRequest";
    case Action::kResponse: return "Response";
    case Action::kCancel: return "Cancel";
    case Action::kPoll: return "Poll";
  }
  return "";
}

std::string RowName(const Row &row) {
  return std::string(Name(row.place)) + "_" + Name(row.action) + (row.platform_dispatches ? "_PlatformDispatches" : "");
}

void PrintTo(const Row &row, std::ostream *os) { *os << RowName(row); }

std::vector<Row> AllRows() {
  std::vector<Row> rows;
  for (bool dispatches : {false, true}) {
    for (Place place : {Place::kRequestCompletion, Place::kResponseCompletion, Place::kWaitingAborted,
                        Place::kUnconfigure, Place::kDestroyChild, Place::kStop, Place::kUnload}) {
      for (Action action : {Action::kUnconfigure, Action::kDestroyChild, Action::kRequestSameToken,
                            Action::kRequestNewToken, Action::kResponse, Action::kCancel, Action::kPoll}) {
        rows.push_back({place, action, dispatches});
      }
    }
  }
  return rows;
}

tessaro::host::FirmwareOptions OptionsFor(const Row &row) {
  tessaro::host::FirmwareOptions options;
  options.dispatch_deferred_on_idle = row.platform_dispatches;
  return options;
}

// Server A is the fixture's peer (https://10.0.0.2, paths /a...), server B
// another port of the same host (https://10.0.0.2:8443, paths /b...). Both
// answer every request with its path as the body, and take in a request's
// bytes slowly, so that a send is still in flight when Request returns.
class ReentryTest : public ResponseTest, public ::testing::WithParamInterface<Row> {
 protected:
  ReentryTest() : ResponseTest(OptionsFor(GetParam())) {}

  static tessaro::host::net::LinkAddress ServerB() { return tessaro::host::net::LinkAddress::V4(10, 0, 0, 2, 8443); }
  static std::string UrlB(const std::string &path) { return "https://10.0.0.2:8443" + path; }

  static Reply Echo(size_t, const std::string &request) {
    std::string target = request.substr(request.find(' ') + 1);
    target = target.substr(0, target.find(' '));
    return Reply{{Data(LengthResponse(target))}};
  }

  void StartBoth() {
    ResponsePeerOptions options;
    options.throttle = 10;
    Start(options);
    ASSERT_FALSE(HasFatalFailure());
    peer_->answer = Echo;
    peer_b_->answer = Echo;
    options.certificate = &leaf_;
    rig().controller().Fabric()->Listen(ServerB(), ServeResponses(options, peer_b_));
    http_ = rig().http();
    binding_ = rig().service_binding();
    child_ = rig().child();
    // The connection to A is made and used once: the peer takes in bytes
    // slowly only after its handshake.
    CallerRequest &warm_up = Get(Url("/a0"));
    ASSERT_EQ(Submit(warm_up), EFI_SUCCESS);
    ASSERT_TRUE(rig().PollUntil([&] { return warm_up.signals > 0; }));
    CallerRequest &answer = NewResponse();
    ASSERT_EQ(Submit(answer), EFI_SUCCESS);
    ASSERT_EQ(answer.statuses, std::vector<EFI_STATUS>{EFI_SUCCESS});
  }

  CallerRequest &Get(const std::string &url) {
    CallerRequest &call = rig().NewRequest(HttpMethodGet, url, {{"Host", "10.0.0.2"}});
    call.on_signal = [this](CallerRequest &signalled) { OnSignal(signalled); };
    return call;
  }
  CallerRequest &NewResponse() {
    CallerRequest &call = rig().NewResponse(4096);
    call.on_signal = [this](CallerRequest &signalled) { OnSignal(signalled); };
    return call;
  }

  // Every submission the driver accepted owes exactly one completion. A
  // Response token is served before the call returns, which then reports
  // the worker's own result: only the refusals leave it unaccepted.
  EFI_STATUS Submit(CallerRequest &call) {
    EFI_STATUS status = call.response ? http_->Response(http_, &call.token) : http_->Request(http_, &call.token);
    bool refused = status == EFI_INVALID_PARAMETER || status == EFI_NOT_STARTED || status == EFI_ACCESS_DENIED ||
                   status == EFI_UNSUPPORTED;
    if (call.response ? !refused : status == EFI_SUCCESS) ++accepted_[&call];
    return status;
  }

  // The first armed token whose notify runs does the row's action, once.
  void OnSignal(CallerRequest &call) {
    if (!call_armed_[&call] || acted_) return;
    acted_ = true;
    switch (GetParam().action) {
      case Action::kUnconfigure:
        http_->Configure(http_, nullptr);
        break;
      case Action::kDestroyChild:
        binding_->DestroyChild(binding_, child_);
        break;
      case Action::kRequestSameToken:
        // A caller takes the header list a Response handed over before it
        // gives the token again.
        if (call.response) FreeHeaders(call);
        call.token.Status = EFI_NOT_READY;
        Submit(call);
        break;
      case Action::kRequestNewToken:
        Submit(Get(Url("/a-new")));
        break;
      case Action::kResponse:
        Submit(NewResponse());
        break;
      case Action::kCancel:
        http_->Cancel(http_, nullptr);
        break;
      case Action::kPoll:
        http_->Poll(http_);
        break;
    }
  }

  void FreeHeaders(CallerRequest &call) {
    for (UINTN index = 0; index < call.message.HeaderCount; ++index) {
      BS->FreePool(call.message.Headers[index].FieldName);
      BS->FreePool(call.message.Headers[index].FieldValue);
    }
    BS->FreePool(call.message.Headers);
    call.message.Headers = nullptr;
    call.message.HeaderCount = 0;
  }

  // A request in flight to A, two more waiting behind it in the queue.
  void ThreeRequestsToA() {
    CallerRequest *made[3] = {&Get(Url("/a1")), &Get(Url("/a2")), &Get(Url("/a3"))};
    for (CallerRequest *call : made) ASSERT_EQ(Submit(*call), EFI_SUCCESS);
    ASSERT_EQ(made[0]->signals, 0) << "the first send must still be in flight";
    ASSERT_EQ(instance()->RequestQueue.ItemCount, 3u);
    first_ = made[0];
    second_ = made[1];
    third_ = made[2];
  }

  void Arm(CallerRequest &call) { call_armed_[&call] = true; }

  void ReachPlace() {
    switch (GetParam().place) {
      case Place::kRequestCompletion: {
        first_ = &Get(Url("/a1"));
        Arm(*first_);
        ASSERT_EQ(Submit(*first_), EFI_SUCCESS);
        ASSERT_TRUE(rig().PollUntil([&] { return first_->signals > 0; }));
        break;
      }
      case Place::kResponseCompletion: {
        first_ = &Get(Url("/a1"));
        ASSERT_EQ(Submit(*first_), EFI_SUCCESS);
        ASSERT_TRUE(rig().PollUntil([&] { return first_->signals > 0; }));
        second_ = &NewResponse();
        Arm(*second_);
        Submit(*second_);
        break;
      }
      case Place::kWaitingAborted: {
        ThreeRequestsToA();
        ASSERT_FALSE(HasFatalFailure());
        Arm(*second_);
        Arm(*third_);
        Submit(Get(UrlB("/b1")));
        break;
      }
      case Place::kUnconfigure:
      case Place::kDestroyChild:
      case Place::kStop:
      case Place::kUnload: {
        ThreeRequestsToA();
        ASSERT_FALSE(HasFatalFailure());
        for (CallerRequest *call : {first_, second_, third_}) Arm(*call);
        Place place = GetParam().place;
        if (place == Place::kUnconfigure) rig().Unconfigure();
        if (place == Place::kDestroyChild) rig().DestroyChild();
        if (place == Place::kStop) rig().Disconnect();
        if (place == Place::kUnload) rig().UnloadDriver();
        break;
      }
    }
  }

  // What a server received went to it: each request names a path of its
  // own, and an absolute-form target names that server.
  static void ExpectOnlyOwnRequests(const ResponsePeerState &peer, const std::string &origin,
                                    const std::string &prefix) {
    for (const std::string &request : peer.requests) {
      std::string target = request.substr(request.find(' ') + 1);
      target = target.substr(0, target.find(' '));
      if (target.rfind("https://", 0) == 0) {
        EXPECT_EQ(target.substr(0, origin.size() + 1), origin + "/") << request;
        target = target.substr(origin.size());
      }
      EXPECT_EQ(target.substr(0, prefix.size()), prefix) << request;
    }
  }

  std::shared_ptr<ResponsePeerState> peer_b_ = std::make_shared<ResponsePeerState>();
  EFI_HTTP_PROTOCOL *http_ = nullptr;
  EFI_SERVICE_BINDING_PROTOCOL *binding_ = nullptr;
  EFI_HANDLE child_ = nullptr;
  std::map<const CallerRequest *, int> accepted_;
  std::map<const CallerRequest *, bool> call_armed_;
  bool acted_ = false;
  CallerRequest *first_ = nullptr;
  CallerRequest *second_ = nullptr;
  CallerRequest *third_ = nullptr;
};

TEST_P(ReentryTest, ANotifyThatCallsBackCorruptsNothing) {
  StartBoth();
  ASSERT_FALSE(HasFatalFailure());
  ReachPlace();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(acted_) << "no armed token completed at this place";

  // Whatever is still under way finishes, then the caller goes away.
  // (A notify may have destroyed the child behind the rig's back.)
  auto child_alive = [&] {
    return rig().instance() != nullptr && firmware().protocols().Find(child_, gEfiHttpProtocolGuid) == http_;
  };
  for (int round = 0; round < 50 && child_alive(); ++round) rig().PollOnce();
  rig().ShutDown();

  for (CallerRequest &call : rig().calls()) {
    SCOPED_TRACE(call.response ? "a Response token" : std::string(call.url.begin(), call.url.end()));
    EXPECT_EQ(call.signals, accepted_[&call]) << "completions of the accepted submissions";
    for (EFI_STATUS status : call.statuses) EXPECT_NE(status, EFI_NOT_READY) << "signalled without a status";
  }
  // The tokens at the place report what happened to them.
  switch (GetParam().place) {
    case Place::kRequestCompletion:
      ASSERT_FALSE(first_->statuses.empty());
      EXPECT_EQ(first_->statuses.front(), EFI_SUCCESS);
      break;
    case Place::kResponseCompletion:
      ASSERT_FALSE(second_->statuses.empty());
      EXPECT_EQ(second_->statuses.front(), EFI_SUCCESS);
      break;
    default:
      for (CallerRequest *waited : {second_, third_}) {
        ASSERT_FALSE(waited->statuses.empty());
        EXPECT_EQ(waited->statuses.front(), EFI_ABORTED) << "a request that waited";
      }
      break;
  }
  ExpectOnlyOwnRequests(*peer_, "https://10.0.0.2", "/a");
  ExpectOnlyOwnRequests(*peer_b_, "https://10.0.0.2:8443", "/b");
}

INSTANTIATE_TEST_SUITE_P(, ReentryTest, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<Row> &info) { return RowName(info.param); });

}  // namespace

namespace {

using namespace tessaro::testing;
using tessaro::host::kTicksPerSecond;

// A caller's timer may go off while a Response waits for the server, and its
// notify may try to take the instance down: that is refused while the read
// still uses the instance, and the read ends as it would have.
class ReentryDuringAWaitTest : public ResponseTest {
 protected:
  struct Attempt {
    ReentryDuringAWaitTest *test;
    EFI_STATUS unconfigured = EFI_NOT_READY;
    EFI_STATUS destroyed = EFI_NOT_READY;
  };

  static VOID EFIAPI TakeDown(EFI_EVENT, VOID *context) {
    auto *attempt = static_cast<Attempt *>(context);
    HttpsRig &rig = attempt->test->rig();
    attempt->unconfigured = rig.http()->Configure(rig.http(), nullptr);
    attempt->destroyed = rig.service_binding()->DestroyChild(rig.service_binding(), rig.child());
  }
};

TEST_F(ReentryDuringAWaitTest, TakingTheInstanceDownFromAWaitIsRefused) {
  Start();
  ASSERT_FALSE(HasFatalFailure());
  peer_->answer = [](size_t, const std::string &) {
    return Reply{{Pause(2 * kTicksPerSecond), Data(LengthResponse("late"))}};
  };
  Send(HttpMethodGet, "/slow");
  Attempt attempt{this};
  EFI_EVENT timer = nullptr;
  ASSERT_EQ(BS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, TakeDown, &attempt, &timer), EFI_SUCCESS);
  ASSERT_EQ(BS->SetTimer(timer, TimerRelative, 1 * kTicksPerSecond), EFI_SUCCESS);
  CollectedResponse got = Collect(HttpMethodGet, 100);
  BS->CloseEvent(timer);
  EXPECT_EQ(attempt.unconfigured, EFI_ACCESS_DENIED);
  EXPECT_EQ(attempt.destroyed, EFI_ACCESS_DENIED);
  EXPECT_EQ(got.returned.front(), EFI_SUCCESS);
  EXPECT_EQ(got.body, "late");
  EXPECT_TRUE(got.EachCallSignalledOnce());
  EXPECT_EQ(rig().instance()->State, HttpStateConnected);
}

}  // namespace

namespace {

using namespace tessaro::testing;

// More completions at once than the driver keeps room for without the pool
// (a long queue taken down): every token completes once, in the order it was
// queued. When the pool cannot give that room either, those beyond it
// complete at once, out of order, but still each exactly once.
class ManyCompletionsTest : public ResponseTest {
 protected:
  void QueueMany(size_t count) {
    Start({.throttle = 10});
    ASSERT_FALSE(HasFatalFailure());
    peer_->answer = [](size_t, const std::string &) { return Reply{{Data(LengthResponse("ok"))}}; };
    Send(HttpMethodGet, "/warm-up");
    CollectedResponse warm = Collect(HttpMethodGet, 100);
    ASSERT_EQ(warm.body, "ok");
    for (size_t index = 0; index < count; ++index) {
      CallerRequest &call = rig().NewRequest(HttpMethodGet, Url("/q" + std::to_string(index)), {{"Host", "10.0.0.2"}});
      call.on_signal = [this](CallerRequest &signalled) { order_.push_back(&signalled); };
      ASSERT_EQ(rig().Request(call), EFI_SUCCESS);
      queued_.push_back(&call);
    }
    ASSERT_EQ(queued_.front()->signals, 0) << "the first send must still be in flight";
  }

  void ExpectEachOnce() {
    for (CallerRequest *call : queued_) EXPECT_EQ(call->signals, 1);
    for (size_t index = 1; index < queued_.size(); ++index) {
      EXPECT_EQ(queued_[index]->statuses, std::vector<EFI_STATUS>{EFI_ABORTED});
    }
  }
  void ExpectInQueueOrder() {
    std::vector<CallerRequest *> waited(order_.end() - std::min(order_.size(), queued_.size() - 1), order_.end());
    EXPECT_EQ(waited, std::vector<CallerRequest *>(queued_.begin() + 1, queued_.end()));
  }

  std::vector<CallerRequest *> queued_;
  std::vector<CallerRequest *> order_;
};

TEST_F(ManyCompletionsTest, ALongQueueTakenDownCompletesEachTokenOnce) {
  QueueMany(40);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(rig().Unconfigure(), EFI_SUCCESS);
  ExpectEachOnce();
  ExpectInQueueOrder();
}

TEST_F(ManyCompletionsTest, WithoutPoolForTheirRecordTheyCompleteAtOnce) {
  QueueMany(40);
  ASSERT_FALSE(HasFatalFailure());
  pool().FailFrom(1);
  EXPECT_EQ(rig().Unconfigure(), EFI_SUCCESS);
  pool().StopFailing();
  ExpectEachOnce();
}

}  // namespace
