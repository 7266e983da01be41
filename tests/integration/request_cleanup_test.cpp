// Clean-up of an instance that still holds tokens, on every path that
// releases an instance: Configure with no data, DestroyChild, the driver's
// Stop (DisconnectController) and Unload. Every accepted token that had not
// completed completes exactly once with EFI_ABORTED; tokens that had
// completed are not signalled again; and the fixture fails the test on any
// leak, any write to freed memory (a completion run on a released wrap or
// instance) and any deferred call left unrun.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/testing/origin_server.h"
#include "support/firmware_fixture.h"
#include "support/https_rig.h"

namespace {

using tessaro::host::FirmwareTest;
using tessaro::origin::OriginServer;
using tessaro::testing::CallerRequest;
using tessaro::testing::HttpsRig;

const size_t kLargeBody = 24u << 20;

struct CleanupPath {
  const char *name;
  std::function<EFI_STATUS(HttpsRig &)> run;
  bool instance_survives;
};

const CleanupPath kPaths[] = {
    {"Configure with no data", [](HttpsRig &rig) { return rig.Unconfigure(); }, true},
    {"DestroyChild", [](HttpsRig &rig) { return rig.DestroyChild(); }, false},
    {"Stop", [](HttpsRig &rig) { return rig.Disconnect(); }, false},
    {"Unload", [](HttpsRig &rig) { return rig.UnloadDriver(); }, false},
};

class RequestCleanupTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    origin_.Start();
  }
  void TearDown() override {
    origin_.Stop();
    FirmwareTest::TearDown();
  }

  std::unique_ptr<HttpsRig> NewRig() {
    auto rig = std::make_unique<HttpsRig>(
        firmware(), tessaro::testing::HttpsRigOptions{.trusted_ca_pem = {origin_.pki().ca_certificate_pem}});
    EXPECT_EQ(rig->Status(), EFI_SUCCESS) << rig->Failure();
    return rig;
  }

  std::string Authority() const { return "127.0.0.1:" + std::to_string(origin_.port()); }
  std::string Url(const std::string &path) const { return "https://" + Authority() + path; }

  CallerRequest &Get(HttpsRig &rig, const std::string &path) {
    return rig.NewRequest(HttpMethodGet, Url(path), {{"Host", Authority()}});
  }
  CallerRequest &LargePost(HttpsRig &rig) {
    return rig.NewRequest(HttpMethodPost, Url("/sink"),
                          {{"Host", Authority()}, {"Content-Length", std::to_string(kLargeBody)}},
                          std::string(kLargeBody, 'x'));
  }

  // Runs the path and checks each token: `aborted` ones were signalled
  // once, with EFI_ABORTED; `done` ones keep their single earlier signal.
  void CleanUpAndCheck(HttpsRig &rig, const CleanupPath &path, std::vector<CallerRequest *> aborted,
                       std::vector<CallerRequest *> done) {
    ASSERT_EQ(path.run(rig), EFI_SUCCESS);
    for (CallerRequest *call : aborted) {
      EXPECT_EQ(call->signals, 1);
      EXPECT_EQ(call->statuses, std::vector<EFI_STATUS>{EFI_ABORTED});
    }
    for (CallerRequest *call : done) {
      EXPECT_EQ(call->signals, 1);
      EXPECT_EQ(call->statuses, std::vector<EFI_STATUS>{EFI_SUCCESS});
    }
    if (path.instance_survives) {
      EXPECT_EQ(rig.instance()->RequestQueue.ItemCount, 0u);
      EXPECT_EQ(rig.instance()->ResponseQueue.ItemCount, 0u);
    }
  }

  OriginServer origin_;
};

// A request answered by nothing yet (sent, completed), one in flight, and
// two waiting behind it.
TEST_F(RequestCleanupTest, SentInFlightAndWaitingRequests) {
  for (const CleanupPath &path : kPaths) {
    SCOPED_TRACE(path.name);
    auto rig = NewRig();
    CallerRequest &sent = Get(*rig, "/sent");
    ASSERT_EQ(rig->Request(sent), EFI_SUCCESS);
    ASSERT_TRUE(rig->PollUntil([&] { return sent.signals > 0; }));
    CallerRequest &flying = LargePost(*rig);
    ASSERT_EQ(rig->Request(flying), EFI_SUCCESS);
    ASSERT_EQ(flying.signals, 0) << "the send must still be in flight for this test";
    CallerRequest &waiting = Get(*rig, "/waiting");
    CallerRequest &behind = Get(*rig, "/behind");
    ASSERT_EQ(rig->Request(waiting), EFI_SUCCESS);
    ASSERT_EQ(rig->Request(behind), EFI_SUCCESS);
    CleanUpAndCheck(*rig, path, {&flying, &waiting, &behind}, {&sent});
    // Nothing of the queue went out after the clean-up began.
    rig->PollUntil([] { return false; }, std::chrono::milliseconds(100));
    for (const auto &request : origin_.Requests()) EXPECT_NE(request.target, Url("/waiting"));
    rig->ShutDown();
    EXPECT_EQ(flying.signals + waiting.signals + behind.signals, 3);
  }
}

// A body-only request in flight: no queue holds its wrap, and it completes
// all the same.
TEST_F(RequestCleanupTest, BodyOnlyRequestInFlight) {
  for (const CleanupPath &path : kPaths) {
    SCOPED_TRACE(path.name);
    auto rig = NewRig();
    CallerRequest &head = rig->NewRequest(HttpMethodPost, Url("/sink"),
                                          {{"Host", Authority()}, {"Content-Length", std::to_string(kLargeBody)}});
    ASSERT_EQ(rig->Request(head), EFI_SUCCESS);
    ASSERT_TRUE(rig->PollUntil([&] { return head.signals > 0; }));
    CallerRequest &body = rig->NewBodyOnly(std::string(kLargeBody, 'y'));
    ASSERT_EQ(rig->Request(body), EFI_SUCCESS);
    ASSERT_EQ(body.signals, 0) << "the send must still be in flight for this test";
    CleanUpAndCheck(*rig, path, {&body}, {&head});
  }
}

// With nothing outstanding, or never connected, clean-up signals nothing.
TEST_F(RequestCleanupTest, NothingOutstanding) {
  for (const CleanupPath &path : kPaths) {
    SCOPED_TRACE(path.name);
    auto idle = NewRig();
    CleanUpAndCheck(*idle, path, {}, {});
    idle.reset();  // one driver image at a time
    auto connected = NewRig();
    CallerRequest &sent = Get(*connected, "/one");
    ASSERT_EQ(connected->Request(sent), EFI_SUCCESS);
    ASSERT_TRUE(connected->PollUntil([&] { return sent.signals > 0; }));
    CleanUpAndCheck(*connected, path, {}, {&sent});
  }
}

// An instance cleaned up with tokens outstanding is configured again and
// works: its first request makes a new TLS child and a new connection.
TEST_F(RequestCleanupTest, UnconfiguredInstanceWorksAgain) {
  auto rig = NewRig();
  CallerRequest &flying = LargePost(*rig);
  ASSERT_EQ(rig->Request(flying), EFI_SUCCESS);
  CallerRequest &waiting = Get(*rig, "/waiting");
  ASSERT_EQ(rig->Request(waiting), EFI_SUCCESS);
  CleanUpAndCheck(*rig, kPaths[0], {&flying, &waiting}, {});
  ASSERT_EQ(rig->Reconfigure(), EFI_SUCCESS);
  CallerRequest &again = Get(*rig, "/again");
  ASSERT_EQ(rig->Request(again), EFI_SUCCESS);
  ASSERT_TRUE(rig->PollUntil([&] { return again.signals > 0 && !origin_.Requests().empty() &&
                                          origin_.Requests().back().target == "/again"; }));
  EXPECT_EQ(again.token.Status, EFI_SUCCESS);
  EXPECT_EQ(origin_.Connections().size(), 2u);
}

}  // namespace
