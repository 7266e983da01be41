// Response tokens and the queues of an instance, through the whole driver
// over the in-memory fabric with a real TLS server: a token given while a
// worker of the instance runs (from a notify function that runs during the
// worker's wait) waits behind it and is served when it ends, in order; and
// responses are matched to the requests they answer, oldest first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/clock.h"
#include "support/response_bytes.h"
#include "support/response_fixture.h"

namespace {

using namespace tessaro::testing;
using tessaro::host::kTicksPerSecond;

class ResponseQueueTest : public ResponseTest {
 protected:
  struct Caller {
    ResponseQueueTest *test;
    EFI_HTTP_TOKEN token{};
    EFI_HTTP_MESSAGE message{};
    EFI_HTTP_RESPONSE_DATA data{};
    std::vector<uint8_t> body = std::vector<uint8_t>(64);
    int order = 0;  // when its token completed, 1 for the first
  };

  static VOID EFIAPI Completed(EFI_EVENT, VOID *context) {
    auto *caller = static_cast<Caller *>(context);
    caller->order = ++caller->test->completions_;
  }

  // The notify of a timer that goes off while the first worker waits: it
  // gives the instance a second Response token.
  static VOID EFIAPI GiveSecondToken(EFI_EVENT, VOID *context) {
    auto *test = static_cast<ResponseQueueTest *>(context);
    test->second_returned_ = test->rig().http()->Response(test->rig().http(), &test->second_.token);
    test->second_given_while_first_waits_ = test->first_.order == 0;
  }

  void Prepare(Caller &caller) {
    caller.test = this;
    ASSERT_EQ(BS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Completed, &caller, &caller.token.Event),
              EFI_SUCCESS);
    caller.message.Data.Response = &caller.data;
    caller.message.Body = caller.body.data();
    caller.message.BodyLength = caller.body.size();
    caller.token.Message = &caller.message;
  }

  void Release(Caller &caller) {
    BS->CloseEvent(caller.token.Event);
    for (UINTN i = 0; i < caller.message.HeaderCount; ++i) {
      BS->FreePool(caller.message.Headers[i].FieldName);
      BS->FreePool(caller.message.Headers[i].FieldValue);
    }
    BS->FreePool(caller.message.Headers);
  }

  Caller first_;
  Caller second_;
  int completions_ = 0;
  EFI_STATUS second_returned_ = EFI_NOT_READY;
  bool second_given_while_first_waits_ = false;
};

TEST_F(ResponseQueueTest, ATokenGivenWhileAWorkerRunsIsServedWhenItEnds) {
  Start();
  ASSERT_FALSE(HasFatalFailure());
  peer_->answer = [](size_t index, const std::string &) {
    if (index == 0) return Reply{};
    return Reply{{Pause(2 * kTicksPerSecond), Data(LengthResponse("one") + LengthResponse("two"))}};
  };
  SendAll(HttpMethodGet, {"/one", "/two"});
  Prepare(first_);
  Prepare(second_);
  EFI_EVENT timer = nullptr;
  ASSERT_EQ(BS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, GiveSecondToken, this, &timer),
            EFI_SUCCESS);
  ASSERT_EQ(BS->SetTimer(timer, TimerRelative, 1 * kTicksPerSecond), EFI_SUCCESS);

  EXPECT_EQ(rig().http()->Response(rig().http(), &first_.token), EFI_SUCCESS);
  EXPECT_TRUE(second_given_while_first_waits_);
  EXPECT_EQ(second_returned_, EFI_SUCCESS);
  EXPECT_EQ(first_.order, 1);
  EXPECT_EQ(second_.order, 2);
  EXPECT_EQ(first_.token.Status, EFI_SUCCESS);
  EXPECT_EQ(second_.token.Status, EFI_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(first_.body.data()), first_.message.BodyLength), "one");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(second_.body.data()), second_.message.BodyLength), "two");
  EXPECT_EQ(instance()->ResponseQueue.ItemCount, 0u);
  EXPECT_EQ(instance()->RequestQueue.ItemCount, 0u);

  BS->CloseEvent(timer);
  Release(first_);
  Release(second_);
}

// Each response goes to the oldest request still unanswered; a response
// read leaves the queue of requests one shorter.
TEST_F(ResponseQueueTest, ResponsesAnswerRequestsOldestFirst) {
  Start();
  ASSERT_FALSE(HasFatalFailure());
  peer_->answer = [](size_t, const std::string &request) {
    std::string path = request.substr(request.find(' ') + 1);
    path = path.substr(0, path.find(' '));
    return Reply{{Data(LengthResponse(path.substr(path.rfind('/'))))}};
  };
  SendAll(HttpMethodGet, {"/a", "/b", "/c"});
  EXPECT_EQ(instance()->RequestQueue.ItemCount, 3u);
  for (const char *expected : {"/a", "/b", "/c"}) {
    CollectedResponse got = Collect(HttpMethodGet, 100);
    EXPECT_EQ(got.body, expected);
  }
  EXPECT_EQ(instance()->RequestQueue.ItemCount, 0u);
}

}  // namespace

namespace {

class ResponseMatchTest : public tessaro::testing::ResponseTest {};

// A caller may ask for the response before its request's token has
// completed: the server's answer shows the request went out, and the
// request's completion runs before the response is matched to it.
TEST_F(ResponseMatchTest, AResponseCalledForBeforeTheRequestCompletedIsMatchedToIt) {
  using namespace tessaro::testing;
  Start({.throttle = 10});
  ASSERT_FALSE(HasFatalFailure());
  peer_->answer = [](size_t, const std::string &) { return Reply{{Data(LengthResponse("early"))}}; };
  Send(HttpMethodGet, "/warm-up");
  CollectedResponse warm = Collect(HttpMethodGet, 100);
  ASSERT_EQ(warm.body, "early");

  CallerRequest &request = rig().NewRequest(HttpMethodGet, Url("/now"), {{"Host", "10.0.0.2"}});
  ASSERT_EQ(rig().Request(request), EFI_SUCCESS);
  ASSERT_EQ(request.signals, 0);
  CollectedResponse got = Collect(HttpMethodGet, 100);
  EXPECT_EQ(got.returned.front(), EFI_SUCCESS);
  EXPECT_EQ(got.body, "early");
  EXPECT_EQ(request.signals, 1);
  EXPECT_EQ(request.token.Status, EFI_SUCCESS);
  EXPECT_EQ(instance()->RequestQueue.ItemCount, 0u);
}

}  // namespace
