// A transmit completion the platform will not queue as a deferred call: the
// send event's notify runs at TPL_NOTIFY and may not finish the caller's
// token there, so the wrap's own TPL_CALLBACK event does it instead. Every
// Request token still completes once, with the send's status, and requests
// queued behind it still go out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/response_bytes.h"
#include "support/response_fixture.h"

namespace {

using namespace tessaro::testing;

class RequestCompletionFallbackTest : public ResponseTest {
 protected:
  static EFI_STATUS EFIAPI RefuseQueue(DEFERRED_CALL_PROTOCOL *, EFI_TPL, DEFERRED_PROCEDURE, VOID *) {
    ++refused_;
    return EFI_OUT_OF_RESOURCES;
  }
  void RefuseDeferredCalls() {
    DEFERRED_CALL_PROTOCOL *table = firmware().deferred_calls().Protocol();
    saved_queue_ = table->QueueDeferredCall;
    table->QueueDeferredCall = RefuseQueue;
  }
  void TearDown() override {
    if (saved_queue_ != nullptr) firmware().deferred_calls().Protocol()->QueueDeferredCall = saved_queue_;
    ResponseTest::TearDown();
  }

  static inline int refused_ = 0;
  decltype(DEFERRED_CALL_PROTOCOL::QueueDeferredCall) saved_queue_ = nullptr;
};

TEST_F(RequestCompletionFallbackTest, TokensCompleteWhenNoDeferredCallCanBeQueued) {
  Start();
  ASSERT_FALSE(HasFatalFailure());
  peer_->answer = [](size_t, const std::string &request) {
    std::string path = request.substr(request.find(' ') + 1);
    return Reply{{Data(LengthResponse(path.substr(0, path.find(' '))))}};
  };
  refused_ = 0;
  RefuseDeferredCalls();
  SendAll(HttpMethodGet, {"/a", "/b", "/c"});
  EXPECT_GE(refused_, 3);
  for (CallerRequest &call : rig().calls()) {
    EXPECT_EQ(call.statuses, std::vector<EFI_STATUS>{EFI_SUCCESS});
  }
  for (const char *expected : {"/a", "/b", "/c"}) {
    CollectedResponse got = Collect(HttpMethodGet, 100);
    EXPECT_EQ(got.body, expected);
  }
  EXPECT_EQ(instance()->RequestQueue.ItemCount, 0u);
}

}  // namespace
