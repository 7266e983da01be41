// The first Request of a fresh instance with each pool allocation failing
// in turn, over real sockets and TLS against the test origin: every failure
// returns an error, never signals the token (not at once, not later, not at
// clean-up), and leaves nothing allocated once the instance is gone. A
// Request that still succeeds (an allocation it could do without) completes
// its token exactly once.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "host/testing/origin_server.h"
#include "support/firmware_fixture.h"
#include "support/https_rig.h"

namespace {

using tessaro::host::FirmwareTest;
using tessaro::origin::OriginServer;
using tessaro::testing::CallerRequest;
using tessaro::testing::HttpsRig;

class RequestFaultSweepTest : public FirmwareTest {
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
    return std::make_unique<HttpsRig>(
        firmware(), tessaro::testing::HttpsRigOptions{.trusted_ca_pem = {origin_.pki().ca_certificate_pem}});
  }

  // Live pool allocations by address, to tell what one round left behind.
  std::map<const void *, std::string> Live() {
    std::map<const void *, std::string> live;
    for (const auto &allocation : pool().LiveAllocations()) {
      live[allocation.Address] = "#" + std::to_string(allocation.Sequence) + " " + std::to_string(allocation.Size) +
                                 " bytes " + allocation.Tag;
    }
    return live;
  }

  OriginServer origin_;
};

// A second origin on another port, trusted as well, for reconnects.
class RequestReconnectFaultSweepTest : public RequestFaultSweepTest {
 protected:
  void SetUp() override {
    RequestFaultSweepTest::SetUp();
    other_.Start();
  }
  void TearDown() override {
    other_.Stop();
    RequestFaultSweepTest::TearDown();
  }
  std::unique_ptr<HttpsRig> NewRig() {
    return std::make_unique<HttpsRig>(
        firmware(), tessaro::testing::HttpsRigOptions{
                        .trusted_ca_pem = {origin_.pki().ca_certificate_pem, other_.pki().ca_certificate_pem}});
  }
  OriginServer other_;
};

TEST_F(RequestFaultSweepTest, EachAllocationOfAFirstRequestFailingInTurn) {
  const std::string authority = "127.0.0.1:" + std::to_string(origin_.port());
  const std::string url = "https://" + authority + "/bytes/16";
  // A first round warms up what the host keeps for the whole boot.
  NewRig().reset();
  uint64_t n = 1;
  for (;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    const auto before = Live();
    auto rig = NewRig();
    ASSERT_EQ(rig->Status(), EFI_SUCCESS) << rig->Failure();
    CallerRequest &call = rig->NewRequest(HttpMethodGet, url, {{"Host", authority}, {"Accept", "*/*"}});
    const uint64_t injected_before = pool().InjectedFailures();
    pool().FailNth(n);
    const EFI_STATUS status = rig->Request(call);
    const bool injected = pool().InjectedFailures() != injected_before;
    pool().StopFailing();

    if (EFI_ERROR(status)) {
      EXPECT_TRUE(injected) << "a Request failed with 0x" << std::hex << status << " without a fault";
      rig->PollUntil([] { return false; }, std::chrono::milliseconds(20));
      EXPECT_EQ(call.signals, 0);
    } else {
      EXPECT_TRUE(rig->PollUntil([&] { return call.signals > 0; }));
      EXPECT_EQ(call.signals, 1);
    }
    rig->ShutDown();
    EXPECT_LE(call.signals, status == EFI_SUCCESS ? 1 : 0) << "clean-up signalled a token never accepted";
    for (const auto &[address, what] : Live()) {
      EXPECT_TRUE(before.count(address)) << "left behind: " << what;
    }
    if (!injected) {
      EXPECT_EQ(status, EFI_SUCCESS);
      break;
    }
    ASSERT_LT(n, 5000u);
  }
  RecordProperty("allocations_swept", static_cast<int>(n));
  // The sweep reached past the first few allocations of the request.
  EXPECT_GT(n, 10u);
}

}  // namespace

namespace {

// A reconnect (another port) with each allocation failing in turn: the
// failed Request signals nothing, and the next Request, without faults,
// reaches the new server, never the old connection.
TEST_F(RequestReconnectFaultSweepTest, EachAllocationOfAReconnectFailingInTurn) {
  const std::string old_authority = "127.0.0.1:" + std::to_string(origin_.port());
  const std::string new_authority = "127.0.0.1:" + std::to_string(other_.port());
  NewRig().reset();
  uint64_t n = 1;
  for (;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    const size_t old_seen = origin_.Requests().size();
    const size_t new_seen = other_.Requests().size();
    auto rig = NewRig();
    ASSERT_EQ(rig->Status(), EFI_SUCCESS) << rig->Failure();
    CallerRequest &first = rig->NewRequest(HttpMethodGet, "https://" + old_authority + "/old", {{"Host", "h"}});
    ASSERT_EQ(rig->Request(first), EFI_SUCCESS);
    ASSERT_TRUE(rig->PollUntil([&] { return first.signals > 0 && origin_.Requests().size() > old_seen; }));

    CallerRequest &moved = rig->NewRequest(HttpMethodGet, "https://" + new_authority + "/moved", {{"Host", "h"}});
    const uint64_t injected_before = pool().InjectedFailures();
    pool().FailNth(n);
    const EFI_STATUS status = rig->Request(moved);
    const bool injected = pool().InjectedFailures() != injected_before;
    pool().StopFailing();

    CallerRequest &after = rig->NewRequest(HttpMethodGet, "https://" + new_authority + "/after", {{"Host", "h"}});
    ASSERT_EQ(rig->Request(after), EFI_SUCCESS);
    ASSERT_TRUE(rig->PollUntil([&] {
      auto seen = other_.Requests();
      return after.signals > 0 && seen.size() > new_seen && seen.back().target == "/after";
    }));
    EXPECT_EQ(after.signals, 1);
    if (EFI_ERROR(status)) {
      EXPECT_EQ(moved.signals, 0);
    } else {
      EXPECT_EQ(moved.signals, 1);
    }
    // Nothing meant for the new server went to the old one.
    EXPECT_EQ(origin_.Requests().size(), old_seen + 1);
    EXPECT_GE(other_.Requests().size(), new_seen + 1);
    rig->ShutDown();
    EXPECT_LE(moved.signals, 1);
    if (!injected) {
      EXPECT_EQ(status, EFI_SUCCESS);
      break;
    }
    ASSERT_LT(n, 5000u);
  }
  RecordProperty("allocations_swept", static_cast<int>(n));
  EXPECT_GT(n, 10u);
}

}  // namespace
