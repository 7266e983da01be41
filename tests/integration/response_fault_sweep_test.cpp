// Every pool allocation that the response path makes, failed in turn,
// through the whole driver over the in-memory fabric with a real TLS server:
// each Response call still completes its token exactly once, with the status
// it returns, what it delivered before the failure is right, and nothing
// leaks or is freed twice (each run ends in a checked firmware shutdown).
#include <gtest/gtest.h>

#include <string>

#include "support/response_bytes.h"
#include "support/response_fixture.h"

namespace {

using namespace tessaro::testing;

class ResponseFaultSweepTest : public ResponseTest {};

TEST_F(ResponseFaultSweepTest, EveryAllocationMayFail) {
  const std::string body = BodyBytes(20000, 12);
  const std::string record = ChunkedResponse(ChunkedBody(body, {5000})) + LengthResponse("tail");
  bool injected = true;
  for (uint64_t failing = 1; injected; ++failing) {
    SCOPED_TRACE("allocation " + std::to_string(failing));
    Start();
    ASSERT_FALSE(HasFatalFailure());
    peer_->answer = [&](size_t index, const std::string &) { return index == 1 ? Reply{{Data(record)}} : Reply{}; };
    SendAll(HttpMethodGet, {"/a", "/b"});

    pool().FailNth(failing);
    CollectedResponse first = Collect(HttpMethodGet, 777);
    CollectedResponse second = Collect(HttpMethodGet, 777);
    injected = pool().InjectedFailures() > 0;
    pool().StopFailing();

    bool failed = false;
    for (const CollectedResponse *got : {&first, &second}) {
      for (size_t i = 0; i < got->returned.size(); ++i) {
        // A call refused before it took the token leaves the token alone.
        if (got->signals[i] == 0) {
          EXPECT_TRUE(EFI_ERROR(got->returned[i])) << "call " << i;
          EXPECT_EQ(got->token_statuses[i], EFI_NOT_READY) << "call " << i;
        } else {
          EXPECT_EQ(got->signals[i], 1) << "call " << i;
          EXPECT_EQ(got->returned[i], got->token_statuses[i]) << "call " << i;
        }
        failed = failed || EFI_ERROR(got->returned[i]);
      }
      if (!failed) { EXPECT_TRUE(got->complete); }
    }
    if (!failed) {
      EXPECT_TRUE(first.body == ChunkedBody(body, {5000}));
      EXPECT_EQ(second.body, "tail");
    }
    EXPECT_EQ(instance()->ResponseQueue.ItemCount, 0u);

    rig_.reset();
    peer_ = std::make_shared<ResponsePeerState>();
    Reboot();
  }
}

}  // namespace
