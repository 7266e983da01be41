// Servers that break off, over real loopback sockets to the test origin: the
// same faults as on the fabric where the kernel's TCP stands between (close
// after a close_notify, RST in the body, a body framed by the connection's
// end). Each scenario states the status the caller ends with; every token
// completes once, and what the caller got is a prefix of what was sent.
#include <gtest/gtest.h>

#include <string>

#include "efi/efi_pcd.h"
#include "host/testing/origin_server.h"
#include "support/firmware_fixture.h"
#include "support/https_rig.h"

namespace tessaro::testing {
namespace {

struct LoopbackScenario {
  const char *name;
  const char *target;
  EFI_STATUS outcome;  // of the caller's last Response call
  size_t sent;         // content bytes the server sends
  size_t framed;       // what the caller's own framing waits for
};

void PrintTo(const LoopbackScenario &scenario, std::ostream *out) { *out << scenario.name; }

class HostileLoopbackTest : public host::FirmwareTest, public ::testing::WithParamInterface<LoopbackScenario> {
 protected:
  // One origin for the suite: making its keys is most of the time.
  static void SetUpTestSuite() {
    origin::OriginOptions options;
    options.key_kind = origin::KeyKind::kEcP256;
    origin_ = new origin::OriginServer(options);
    origin_->Start();
  }
  static void TearDownTestSuite() {
    delete origin_;
    origin_ = nullptr;
  }
  static origin::OriginServer *origin_;
};

origin::OriginServer *HostileLoopbackTest::origin_ = nullptr;

TEST_P(HostileLoopbackTest, TheCallerSeesExactlyTheStatusOfTheFault) {
  const LoopbackScenario &scenario = GetParam();
  firmware().pcd().Set64(gPlatformPcdTokenSpaceGuid, PcdResponseTimeoutSeconds, 10);
  HttpsRig rig(firmware(), {.trusted_ca_pem = {origin_->pki().ca_certificate_pem}});
  ASSERT_EQ(rig.Status(), EFI_SUCCESS) << rig.Failure();
  CallerRequest &get = rig.NewRequest(HttpMethodGet, origin_->Url(scenario.target), {{"Host", origin_->Authority()}});
  ASSERT_EQ(rig.Request(get), EFI_SUCCESS);
  ASSERT_TRUE(rig.PollUntil([&] { return get.signals > 0; }));
  EXPECT_EQ(get.token.Status, EFI_SUCCESS);

  std::string body;
  std::vector<CallerRequest *> calls;
  EFI_STATUS status = EFI_SUCCESS;
  for (int call = 0; call < 10000; ++call) {
    CallerRequest &response = rig.NewResponse(16384);
    if (call > 0) response.message.Data.Response = nullptr;
    calls.push_back(&response);
    status = rig.Response(response);
    EXPECT_EQ(response.signals, 1) << "call " << call;
    EXPECT_EQ(response.token.Status, status) << "call " << call;
    if (EFI_ERROR(status)) break;
    body.append(static_cast<const char *>(response.message.Body), response.message.BodyLength);
    if (body.size() >= scenario.framed) break;
  }
  EXPECT_EQ(status, scenario.outcome);
  // A chunked body arrives with its framing; the others are the content itself.
  if (scenario.framed != SIZE_MAX) {
    EXPECT_LE(body.size(), scenario.sent);
    EXPECT_EQ(body, origin::MakeContent(body.size()));
  } else {
    EXPECT_LE(body.size(), scenario.sent + 1000);
  }
  if (!EFI_ERROR(scenario.outcome)) {
    EXPECT_EQ(body.size(), scenario.framed);
  }

  std::vector<int> signals;
  for (CallerRequest *call : calls) signals.push_back(call->signals);
  rig.ShutDown();
  EXPECT_EQ(get.signals, 1);
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i]->signals, signals[i]);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, HostileLoopbackTest,
    ::testing::Values(
        // close_notify in the body, then the connection's close: the TLS
        // session is over, so is the read.
        LoopbackScenario{"CloseNotifyAndCloseInTheBody", "/bytes/100000?truncate=5000", EFI_ABORTED, 5000, 100000},
        LoopbackScenario{"CloseNotifyAndCloseInAChunkedBody", "/chunked/100000?truncate=5000", EFI_ABORTED, 100000,
                         SIZE_MAX},
        LoopbackScenario{"RstInTheBody", "/bytes/100000?reset=5000", EFI_CONNECTION_RESET, 5000, 100000},
        LoopbackScenario{"RstInAChunkedBody", "/chunked/100000?reset=70000", EFI_CONNECTION_RESET, 100000, SIZE_MAX},
        // Neither length nor chunks: the body is every byte until the
        // server's close_notify.
        LoopbackScenario{"ABodyFramedByTheConnectionsEnd", "/bytes/1000?framing=close", EFI_SUCCESS, 1000, 1000}),
    [](const ::testing::TestParamInfo<LoopbackScenario> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaro::testing
