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
    rig.reset();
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
  // The sweep reached past the first few allocations of the request.
  EXPECT_GT(n, 10u);
}

}  // namespace
