// One whole exchange (configure, request, response header, body to its
// end, unconfigure, destroy the child, unload the driver) run once for every
// pool allocation it makes, with that allocation failing: the driver's own
// and those of the host's protocols below it. Every run must end either in
// the correct result or in a clean error status: each accepted token
// completes exactly once, a refused one never (not at clean-up either), a
// body that arrived is the body that was sent, and once the caller has
// cleaned up (retrying a clean-up step that failed for want of memory)
// nothing is left allocated, freed twice or misused; the firmware check of
// every reboot says so.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/response_bytes.h"
#include "support/response_fixture.h"

namespace {

using namespace tessaro::testing;

class ExchangeFaultSweepTest : public ResponseTest {};

// The steps of the exchange and what each returned.
struct ExchangeRun {
  EFI_STATUS configure = EFI_NOT_STARTED;
  EFI_STATUS request = EFI_NOT_STARTED;
  EFI_STATUS unconfigure = EFI_NOT_STARTED;
  EFI_STATUS destroy = EFI_NOT_STARTED;
  EFI_STATUS unload = EFI_NOT_STARTED;
  CollectedResponse response;
};

TEST_F(ExchangeFaultSweepTest, EveryAllocationOfAWholeExchangeMayFail) {
  const std::string body = BodyBytes(20000, 5);
  const std::string reply = LengthResponse(body);
  uint64_t failing = 1;
  // Runs that failed in each phase: the sweep must reach them all.
  int configure_failed = 0, request_failed = 0, response_failed = 0, cleanup_failed = 0;
  for (bool injected = true; injected; ++failing) {
    SCOPED_TRACE("allocation " + std::to_string(failing));
    Start();
    ASSERT_FALSE(HasFatalFailure());
    peer_->answer = [&](size_t, const std::string &) { return Reply{{Data(reply.substr(0, 9000)), Data(reply.substr(9000))}}; };
    // The rig came configured; the exchange configures again.
    ASSERT_EQ(rig().Unconfigure(), EFI_SUCCESS);

    ExchangeRun run;
    pool().FailNth(failing);
    run.configure = rig().Reconfigure();
    CallerRequest *request = nullptr;
    if (!EFI_ERROR(run.configure)) {
      request = &rig().NewRequest(HttpMethodGet, Url("/a"), {{"Host", "10.0.0.2"}});
      run.request = rig().Request(*request);
      if (!EFI_ERROR(run.request)) {
        EXPECT_TRUE(rig().PollUntil([&] { return request->signals > 0; }));
        EXPECT_EQ(request->signals, 1);
        if (request->token.Status == EFI_SUCCESS) run.response = Collect(HttpMethodGet, 4096);
      }
    }
    run.unconfigure = rig().Unconfigure();
    run.destroy = rig().DestroyChild();
    run.unload = rig().UnloadDriver();
    injected = pool().InjectedFailures() > 0;
    pool().StopFailing();

    configure_failed += EFI_ERROR(run.configure) ? 1 : 0;
    request_failed += EFI_ERROR(run.request) && !EFI_ERROR(run.configure) ? 1 : 0;
    response_failed += !run.response.returned.empty() && EFI_ERROR(run.response.returned.back()) ? 1 : 0;
    cleanup_failed += EFI_ERROR(run.unconfigure) || EFI_ERROR(run.destroy) || EFI_ERROR(run.unload) ? 1 : 0;
    // A clean-up step that failed for want of memory (an unload whose
    // service could not be stopped says EFI_ACCESS_DENIED) is what a caller
    // tries again, and then it succeeds.
    if (EFI_ERROR(run.destroy)) { EXPECT_EQ(rig().DestroyChild(), EFI_SUCCESS); }
    if (EFI_ERROR(run.unload)) { EXPECT_EQ(rig().UnloadDriver(), EFI_SUCCESS); }

    // Tokens: an accepted request completed once; each Response call that
    // took its token completed it once, with the status it returned.
    if (request != nullptr) {
      EXPECT_EQ(request->signals, EFI_ERROR(run.request) ? 0 : 1);
    }
    const CollectedResponse &got = run.response;
    bool failed = EFI_ERROR(run.configure) || EFI_ERROR(run.request) ||
                  (request != nullptr && request->token.Status != EFI_SUCCESS);
    for (size_t i = 0; i < got.returned.size(); ++i) {
      SCOPED_TRACE("Response call " + std::to_string(i));
      if (got.signals[i] == 0) {
        EXPECT_TRUE(EFI_ERROR(got.returned[i]));
        EXPECT_EQ(got.token_statuses[i], EFI_NOT_READY);
      } else {
        EXPECT_EQ(got.signals[i], 1);
        EXPECT_EQ(got.returned[i], got.token_statuses[i]);
      }
      failed = failed || EFI_ERROR(got.returned[i]);
    }
    // What arrived is a prefix of what was sent; an exchange without a
    // failure has all of it.
    EXPECT_EQ(got.body, body.substr(0, got.body.size()));
    if (!failed) {
      EXPECT_TRUE(got.complete);
      EXPECT_EQ(got.body, body);
      EXPECT_EQ(got.status_code, HTTP_STATUS_200_OK);
    }
    // Without a failure, clean-up succeeded at once.
    if (!injected) {
      EXPECT_EQ(run.unconfigure, EFI_SUCCESS);
      EXPECT_EQ(run.destroy, EFI_SUCCESS);
      EXPECT_EQ(run.unload, EFI_SUCCESS);
    }

    const int request_signals = request != nullptr ? request->signals : 0;
    rig().ShutDown();
    if (request != nullptr) { EXPECT_EQ(request->signals, request_signals); }
    rig_.reset();
    peer_ = std::make_shared<ResponsePeerState>();
    Reboot();
  }
  // The sweep went through the whole exchange, not a part of it.
  EXPECT_GT(failing, 50u);
  EXPECT_GT(configure_failed, 0);
  EXPECT_GT(request_failed, 0);
  EXPECT_GT(response_failed, 0);
  EXPECT_GT(cleanup_failed, 0);
  std::printf("%llu runs: configure failed %d, request %d, response %d, clean-up %d\n",
              static_cast<unsigned long long>(failing - 1), configure_failed, request_failed, response_failed,
              cleanup_failed);
}

}  // namespace
