// Response through the whole driver over the in-memory fabric with a real
// TLS server: bodies framed by Content-Length and chunked coding arrive
// whole and byte for byte, read with body buffers of 1, 3, 16384 and
// 1 MiB bytes, however the message falls into TLS records; the response
// after them on the same connection arrives intact too.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/response_bytes.h"
#include "support/response_fixture.h"

namespace {

using namespace tessaro::testing;

struct Framing {
  const char *name;
  bool chunked;
};
const Framing kFramings[] = {{"Length", false}, {"Chunked", true}};

// How the first response falls into records (sizes in bytes, the last
// repeating): with its header, header alone, or in small odd pieces whose
// boundaries fall inside the header, the chunk lines and the data.
struct Layout {
  const char *name;
  bool header_alone;
  std::vector<size_t> sizes;
};
const Layout kLayouts[] = {
    {"Together", false, {16384}},
    {"HeaderAlone", true, {16384}},
    {"OddPieces", false, {1, 7, 300, 4093, 16384, 2, 9000}},
};

void PrintTo(const Framing &f, std::ostream *os) { *os << f.name; }
void PrintTo(const Layout &l, std::ostream *os) { *os << l.name; }

const size_t kRooms[] = {1, 3, 16384, 1 << 20};

class ResponseFramingTest : public ResponseTest,
                            public ::testing::WithParamInterface<std::tuple<Framing, Layout, size_t>> {};

TEST_P(ResponseFramingTest, ABodyArrivesWholeInAnyBufferSizeAndRecordSplit) {
  const Framing &framing = std::get<0>(GetParam());
  const Layout &layout = std::get<1>(GetParam());
  const size_t room = std::get<2>(GetParam());
  const std::string body = BodyBytes(40000);
  const std::string raw = framing.chunked ? ChunkedBody(body, {1, 15, 16384, 23000}) : body;
  const std::string first = framing.chunked ? ChunkedResponse(raw) : LengthResponse(raw);
  const std::string second = LengthResponse("after");
  Start();
  ASSERT_FALSE(HasFatalFailure());
  peer_->answer = [&](size_t index, const std::string &) {
    if (index != 0) return Reply{{Data(second)}};
    if (!layout.header_alone) return Reply{CutIntoRecords(first, layout.sizes)};
    size_t header_size = first.find("\r\n\r\n") + 4;
    Reply reply{{Data(first.substr(0, header_size))}};
    for (ReplyStep &step : CutIntoRecords(first.substr(header_size), layout.sizes)) reply.steps.push_back(step);
    return reply;
  };

  Send(HttpMethodGet, "/first");
  CollectedResponse got = Collect(HttpMethodGet, room);
  EXPECT_EQ(got.status_code, HTTP_STATUS_200_OK);
  EXPECT_TRUE(got.complete);
  EXPECT_TRUE(got.body == raw) << "got " << got.body.size() << " bytes of " << raw.size();
  EXPECT_TRUE(got.EachCallSignalledOnce());
  for (size_t i = 0; i < got.returned.size(); ++i) {
    ASSERT_EQ(got.returned[i], EFI_SUCCESS) << "call " << i;
    ASSERT_EQ(got.token_statuses[i], EFI_SUCCESS) << "call " << i;
  }
  // Nothing of the first response is left over for the second.
  EXPECT_EQ(instance()->CacheData, nullptr);
  EXPECT_EQ(instance()->BodyParser, nullptr);

  Send(HttpMethodGet, "/second");
  CollectedResponse next = Collect(HttpMethodGet, room);
  EXPECT_EQ(next.status_code, HTTP_STATUS_200_OK);
  EXPECT_EQ(next.body, "after");
  EXPECT_TRUE(next.complete);
  EXPECT_EQ(peer_->connections, 1u);
  EXPECT_EQ(peer_->failure, "");
}

INSTANTIATE_TEST_SUITE_P(
    , ResponseFramingTest, ::testing::Combine(::testing::ValuesIn(kFramings), ::testing::ValuesIn(kLayouts),
                                              ::testing::ValuesIn(kRooms)),
    [](const ::testing::TestParamInfo<std::tuple<Framing, Layout, size_t>> &info) {
      return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name + "Room" +
             std::to_string(std::get<2>(info.param));
    });

}  // namespace
