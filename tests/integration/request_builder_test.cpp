// A platform header builder that reports success without producing a header
// section: nothing can be sent, so the request fails instead of being taken
// for sent. Request returns an error and never signals its token; a queued
// request completes once with that error and leaves the queue.
#include <gtest/gtest.h>

#include <string>

#include "efi/efi_http_utilities.h"
#include "host/testing/origin_server.h"
#include "support/firmware_fixture.h"
#include "support/https_rig.h"
#include "support/origin_rig_test.h"

namespace {

using tessaro::testing::CallerRequest;
using tessaro::testing::OriginRigTest;

const size_t kLargeBody = 24u << 20;

EFI_STATUS EFIAPI BuildNothing(EFI_HTTP_UTILITIES_PROTOCOL *, UINTN, VOID *, UINTN, CHAR8 *[], UINTN,
                               EFI_HTTP_HEADER *[], UINTN *, VOID **) {
  return EFI_SUCCESS;
}

class RequestBuilderTest : public OriginRigTest {
 protected:
  void SetUp() override {
    OriginRigTest::SetUp();
    if (HasFatalFailure()) return;
    void *interface = nullptr;
    ASSERT_EQ(BS->LocateProtocol(&gEfiHttpUtilitiesProtocolGuid, nullptr, &interface), EFI_SUCCESS);
    utilities_ = static_cast<EFI_HTTP_UTILITIES_PROTOCOL *>(interface);
    build_ = utilities_->Build;
  }
  void TearDown() override {
    if (utilities_ != nullptr) utilities_->Build = build_;
    OriginRigTest::TearDown();
  }

  EFI_HTTP_UTILITIES_PROTOCOL *utilities_ = nullptr;
  EFI_HTTP_UTILS_BUILD build_ = nullptr;
};

TEST_F(RequestBuilderTest, NothingBuiltFailsTheRequest) {
  utilities_->Build = BuildNothing;
  CallerRequest &call = rig_->NewRequest(HttpMethodGet, Url("/x"), {{"Host", Authority()}});
  const EFI_STATUS status = rig_->Request(call);
  EXPECT_EQ(status, EFI_DEVICE_ERROR);
  rig_->PollUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(call.signals, 0);
  EXPECT_TRUE(origin_.Requests().empty());
  EXPECT_EQ(rig_->instance()->RequestQueue.ItemCount, 0u);
}

TEST_F(RequestBuilderTest, NothingBuiltCompletesAQueuedRequestOnce) {
  CallerRequest &first = rig_->NewRequest(HttpMethodPost, Url("/sink"),
                                          {{"Host", Authority()}, {"Content-Length", std::to_string(kLargeBody)}},
                                          std::string(kLargeBody, 'x'));
  ASSERT_EQ(rig_->Request(first), EFI_SUCCESS);
  ASSERT_EQ(first.signals, 0) << "the first send must still be in flight for this test";
  CallerRequest &queued = rig_->NewRequest(HttpMethodGet, Url("/queued"), {{"Host", Authority()}});
  ASSERT_EQ(rig_->Request(queued), EFI_SUCCESS);
  utilities_->Build = BuildNothing;
  ASSERT_TRUE(rig_->PollUntil([&] { return first.signals > 0 && queued.signals > 0; }, std::chrono::seconds(60)));
  utilities_->Build = build_;
  EXPECT_EQ(first.statuses, std::vector<EFI_STATUS>{EFI_SUCCESS});
  EXPECT_EQ(queued.statuses, std::vector<EFI_STATUS>{EFI_DEVICE_ERROR});
  // Only the first request waits for its response.
  EXPECT_EQ(rig_->instance()->RequestQueue.ItemCount, 1u);
  // The connection goes on: the next request is sent and completes.
  CallerRequest &next = rig_->NewRequest(HttpMethodGet, Url("/next"), {{"Host", Authority()}});
  ASSERT_EQ(rig_->Request(next), EFI_SUCCESS);
  ASSERT_TRUE(rig_->PollUntil([&] { return next.signals > 0 && origin_.Requests().size() == 2; }));
  EXPECT_EQ(origin_.Requests()[1].target, "/next");
}

}  // namespace
