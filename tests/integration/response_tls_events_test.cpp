// Records that carry no application data in the middle of a response, from
// a real TLS server over the in-memory fabric: TLS 1.2 warning alerts and
// TLS 1.3 key updates and session tickets. Each gives the driver an empty
// piece, which is neither a failure nor the end of anything: the header and
// the body go on in the next record.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <ostream>
#include <tuple>
#include <string>
#include <vector>

#include "support/response_bytes.h"
#include "support/response_fixture.h"

namespace {

using namespace tessaro::testing;

struct EventCase {
  const char *name;
  ResponsePeerOptions options;
  ReplyStep (*event)();
};

ReplyStep Alert() { return WarningAlert(); }

const EventCase kEvents[] = {
    {"Tls12WarningAlert",
     {.version = TLS1_2_VERSION, .tls12_ciphers = "ECDHE-ECDSA-AES128-GCM-SHA256", .own_tls12_records = true},
     Alert},
    {"Tls13KeyUpdate", {.version = TLS1_3_VERSION}, KeyUpdate},
    {"Tls13SessionTicket", {.version = TLS1_3_VERSION}, SessionTicket},
};

void PrintTo(const EventCase &c, std::ostream *os) { *os << c.name; }

class ResponseTlsEventTest : public ResponseTest,
                             public ::testing::WithParamInterface<std::tuple<EventCase, size_t>> {};

// Events inside the header, between header and body, in the middle of the
// body (twice in a row), and between this response and the next.
TEST_P(ResponseTlsEventTest, RecordsWithoutDataInterruptNothing) {
  const EventCase &event = std::get<0>(GetParam());
  const size_t room = std::get<1>(GetParam());
  Start(event.options);
  ASSERT_FALSE(HasFatalFailure());
  const std::string body = BodyBytes(6000, 8);
  const std::string message = LengthResponse(body);
  const size_t header_end = message.find("\r\n\r\n") + 4;
  peer_->answer = [&](size_t index, const std::string &) {
    if (index == 1) return Reply{{event.event(), Data(LengthResponse("next"))}};
    return Reply{{Data(message.substr(0, 10)), event.event(), Data(message.substr(10, header_end - 10)),
                  event.event(), Data(message.substr(header_end, 2500)), event.event(), event.event(),
                  Data(message.substr(header_end + 2500))}};
  };
  Send(HttpMethodGet, "/a");
  CollectedResponse got = Collect(HttpMethodGet, room);
  EXPECT_EQ(got.status_code, HTTP_STATUS_200_OK);
  EXPECT_TRUE(got.body == body) << got.body.size() << " bytes";
  EXPECT_TRUE(got.complete);
  for (EFI_STATUS status : got.returned) EXPECT_EQ(status, EFI_SUCCESS);
  Send(HttpMethodGet, "/b");
  CollectedResponse next = Collect(HttpMethodGet, room);
  EXPECT_EQ(next.body, "next");
  EXPECT_EQ(peer_->failure, "");
  EXPECT_EQ(instance()->TlsState, UINT32(EfiTlsSessionDataTransferring));
}

INSTANTIATE_TEST_SUITE_P(, ResponseTlsEventTest,
                         ::testing::Combine(::testing::ValuesIn(kEvents),
                                            ::testing::Values(size_t(0), size_t(3), size_t(16384))),
                         [](const ::testing::TestParamInfo<std::tuple<EventCase, size_t>> &info) {
                           return std::string(std::get<0>(info.param).name) + "Room" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
