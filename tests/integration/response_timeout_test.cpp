// Time limits of the response reads on the firmware's virtual clock, through
// the whole driver over the in-memory fabric with a real TLS server. A read
// that runs out of time fails its token with EFI_TIMEOUT after exactly the
// configured seconds; the request stays the oldest one, and what arrived
// of the response is kept, so that a later call reads the response whole.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "host/clock.h"
#include "support/response_bytes.h"
#include "support/response_fixture.h"

namespace {

using namespace tessaro::testing;
using tessaro::host::kTicksPerSecond;

constexpr uint64_t kLimitSeconds = 30;

struct LateCase {
  const char *name;
  size_t before_pause;  // bytes of the response sent at once, the rest 40 s later
};

const std::string kLate = LengthResponse(BodyBytes(3000, 5));

const LateCase kLateCases[] = {
    {"NothingInTime", 0},
    {"PartOfTheStatusLine", 6},
    {"AllButTheBlankLine", kLate.find("\r\n\r\n") + 2},
};

void PrintTo(const LateCase &c, std::ostream *os) { *os << c.name; }

class ResponseHeaderTimeoutTest : public ResponseTest, public ::testing::WithParamInterface<LateCase> {};

TEST_P(ResponseHeaderTimeoutTest, TheHeaderReadTimesOutAndALaterCallReadsTheResponse) {
  Start({}, kLimitSeconds);
  ASSERT_FALSE(HasFatalFailure());
  const size_t early = GetParam().before_pause;
  peer_->answer = [&](size_t, const std::string &) {
    return Reply{{Data(kLate.substr(0, early)), Pause(40 * kTicksPerSecond), Data(kLate.substr(early))}};
  };
  CallerRequest &request = Send(HttpMethodGet, "/slow");

  CallerRequest &header = rig().NewResponse(100);
  const uint64_t start = firmware().clock().Now();
  EXPECT_EQ(rig().Response(header), EFI_TIMEOUT);
  EXPECT_EQ(firmware().clock().Now() - start, kLimitSeconds * kTicksPerSecond);
  EXPECT_EQ(header.signals, 1);
  EXPECT_EQ(header.token.Status, EFI_TIMEOUT);
  EXPECT_EQ(header.message.Headers, nullptr);
  TokenMapItem *oldest = TokenMapHeadItem(&instance()->RequestQueue);
  ASSERT_NE(oldest, nullptr);
  EXPECT_EQ(oldest->Key, &request.token);

  CollectedResponse got = Collect(HttpMethodGet, 100);
  EXPECT_EQ(got.returned.front(), EFI_SUCCESS);
  EXPECT_EQ(got.status_code, HTTP_STATUS_200_OK);
  EXPECT_TRUE(got.body == kLate.substr(kLate.find("\r\n\r\n") + 4));
  EXPECT_TRUE(got.complete);
  EXPECT_EQ(instance()->RequestQueue.ItemCount, 0u);
}

INSTANTIATE_TEST_SUITE_P(, ResponseHeaderTimeoutTest, ::testing::ValuesIn(kLateCases),
                         [](const ::testing::TestParamInfo<LateCase> &info) { return info.param.name; });

class ResponseTimeoutTest : public ResponseTest {};

// The body read has the same limit for each record; the body goes on where
// it stopped.
TEST_F(ResponseTimeoutTest, ABodyReadTimesOutAndTheBodyGoesOnLater) {
  Start({}, kLimitSeconds);
  ASSERT_FALSE(HasFatalFailure());
  const std::string body = BodyBytes(5000, 6);
  const std::string message = LengthResponse(body);
  const size_t early = message.find("\r\n\r\n") + 4 + 1000;
  peer_->answer = [&](size_t, const std::string &) {
    return Reply{{Data(message.substr(0, early)), Pause(45 * kTicksPerSecond), Data(message.substr(early))}};
  };
  Send(HttpMethodGet, "/slow-body");
  CollectedResponse got = Collect(HttpMethodGet, 4096);
  ASSERT_EQ(got.returned.size(), 2u);
  EXPECT_EQ(got.returned[1], EFI_TIMEOUT);
  EXPECT_EQ(got.token_statuses[1], EFI_TIMEOUT);
  EXPECT_EQ(got.body.size(), 1000u);
  while (got.body.size() < body.size() && BodyCall(4096, &got) == EFI_SUCCESS) {
  }
  EXPECT_TRUE(got.body == body);
}

// The instance's timer may have fired with no wait there to see it (a limit
// that ran out just as its wait ended); arming it for the next read clears
// that, so the read waits its own limit instead of ending at once.
TEST_F(ResponseTimeoutTest, AFiringNoWaitSawEndsNoLaterRead) {
  Start({}, kLimitSeconds);
  ASSERT_FALSE(HasFatalFailure());
  const std::string message = LengthResponse(BodyBytes(300, 7));
  peer_->answer = [&](size_t, const std::string &) {
    return Reply{{Pause(5 * kTicksPerSecond), Data(message)}};
  };
  Send(HttpMethodGet, "/after-a-while");
  ASSERT_NE(instance()->TimeoutTimer, nullptr);
  ASSERT_EQ(firmware().BootServices()->SignalEvent(instance()->TimeoutTimer), EFI_SUCCESS);
  CollectedResponse got = Collect(HttpMethodGet, 4096);
  EXPECT_EQ(got.returned.front(), EFI_SUCCESS);
  EXPECT_EQ(got.status_code, HTTP_STATUS_200_OK);
  EXPECT_TRUE(got.complete);
}

// The status of the latest header decides the token, even of a read that
// failed before any new header came.
TEST_F(ResponseTimeoutTest, AfterAnErrorStatusATimedOutTokenReportsHttpError) {
  Start({}, kLimitSeconds);
  ASSERT_FALSE(HasFatalFailure());
  peer_->answer = [&](size_t index, const std::string &) {
    if (index == 0) return Reply{{Data(HttpMessage("500 Internal Server Error", {"Content-Length: 0"}))}};
    return Reply{{Pause(40 * kTicksPerSecond), Data(LengthResponse("ok"))}};
  };
  Send(HttpMethodGet, "/broken");
  CollectedResponse failed = Collect(HttpMethodGet, 10);
  EXPECT_EQ(failed.status_code, HTTP_STATUS_500_INTERNAL_SERVER_ERROR);
  EXPECT_EQ(failed.token_statuses.front(), EFI_HTTP_ERROR);
  Send(HttpMethodGet, "/slow");
  CallerRequest &header = rig().NewResponse(10);
  EXPECT_EQ(rig().Response(header), EFI_TIMEOUT);
  EXPECT_EQ(header.token.Status, EFI_HTTP_ERROR);
}

}  // namespace

namespace {

class ResponseTimeoutFallbackTest : public tessaro::testing::ResponseTest {};

// A platform without a PCD protocol has no configured limit; a read still
// ends, after the fallback of 60 seconds.
TEST_F(ResponseTimeoutFallbackTest, WithoutAPcdProtocolAReadEndsAfterSixtySeconds) {
  using namespace tessaro::testing;
  for (EFI_HANDLE handle : firmware().protocols().HandlesWith(gEfiPcdProtocolGuid)) {
    ASSERT_EQ(firmware().protocols().Uninstall(handle, gEfiPcdProtocolGuid,
                                               firmware().protocols().Find(handle, gEfiPcdProtocolGuid)),
              EFI_SUCCESS);
  }
  Start();
  ASSERT_FALSE(HasFatalFailure());
  peer_->answer = [](size_t, const std::string &) {
    return Reply{{Pause(100 * kTicksPerSecond), Data(LengthResponse("late"))}};
  };
  Send(HttpMethodGet, "/slow");
  CallerRequest &header = rig().NewResponse(10);
  const uint64_t start = firmware().clock().Now();
  EXPECT_EQ(rig().Response(header), EFI_TIMEOUT);
  EXPECT_EQ(firmware().clock().Now() - start, 60 * kTicksPerSecond);
}

}  // namespace
