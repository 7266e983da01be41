// Request end to end over the host's sockets and OpenSSL against the test
// origin, which records the exact bytes of every request it receives: the
// request line with its target, the header section that the platform's
// Build made, and the body.
#include <gtest/gtest.h>

#include <string>

#include "host/testing/origin_server.h"
#include "support/firmware_fixture.h"
#include "support/https_rig.h"
#include "support/origin_rig_test.h"

namespace {

using tessaro::testing::CallerRequest;
using tessaro::testing::OriginRigTest;
using tessaro::testing::Wide;

class RequestWireTest : public OriginRigTest {
 protected:
  // Sends the request and waits for its token and for the origin to have
  // seen `requests` requests.
  void SendAndWait(CallerRequest &call, size_t requests) {
    ASSERT_EQ(rig_->Request(call), EFI_SUCCESS);
    ASSERT_TRUE(rig_->PollUntil([&] { return call.signals > 0 && origin_.Requests().size() >= requests; }));
    EXPECT_EQ(call.signals, 1);
    EXPECT_EQ(call.token.Status, EFI_SUCCESS);
  }

  std::string Port() const { return std::to_string(origin_.port()); }
};

struct WireCase {
  const char *name;
  EFI_HTTP_METHOD method;
  const char *url_tail;  // after "https://127.0.0.1:PORT" (or the scheme given in full)
  const char *scheme;
  const char *body;
  const char *expected_line;  // the request line
};

// The target is what follows the authority, as the caller wrote it; a URL
// with nothing after its authority gets "/" (and keeps its query).
const WireCase kWireCases[] = {
    {"path", HttpMethodGet, "/echo", "https://", "", "GET /echo HTTP/1.1\r\n"},
    {"capital scheme, query and fragment", HttpMethodGet, "/a?b=1#c", "HTTPS://", "", "GET /a?b=1 HTTP/1.1\r\n"},
    {"a fragment never goes out", HttpMethodGet, "/1109#test", "https://", "", "GET /1109 HTTP/1.1\r\n"},
    {"nothing after the authority", HttpMethodGet, "", "https://", "", "GET / HTTP/1.1\r\n"},
    {"only a query", HttpMethodGet, "?x", "https://", "", "GET /?x HTTP/1.1\r\n"},
    {"a slash inside the query", HttpMethodGet, "?a=/b", "https://", "", "GET /?a=/b HTTP/1.1\r\n"},
    {"post with body", HttpMethodPost, "/echo", "https://", "hello=1", "POST /echo HTTP/1.1\r\n"},
    {"put", HttpMethodPut, "/p", "https://", "abc", "PUT /p HTTP/1.1\r\n"},
    {"head", HttpMethodHead, "/h", "https://", "", "HEAD /h HTTP/1.1\r\n"},
    {"delete", HttpMethodDelete, "/d", "https://", "", "DELETE /d HTTP/1.1\r\n"},
    {"patch", HttpMethodPatch, "/q", "https://", "z", "PATCH /q HTTP/1.1\r\n"},
};

TEST_F(RequestWireTest, BytesOnTheWireAreRequestLineHeadersAndBody) {
  size_t seen = 0;
  for (const WireCase &c : kWireCases) {
    SCOPED_TRACE(c.name);
    std::string url = std::string(c.scheme) + "127.0.0.1:" + Port() + c.url_tail;
    std::string host = "127.0.0.1:" + Port();
    std::vector<std::pair<std::string, std::string>> fields = {{"Host", host}, {"Accept", "*/*"}};
    if (*c.body != '\0') fields.push_back({"Content-Length", std::to_string(std::string(c.body).size())});
    CallerRequest &call = rig_->NewRequest(c.method, url, fields, c.body);
    SendAndWait(call, ++seen);
    auto requests = origin_.Requests();
    ASSERT_EQ(requests.size(), seen);
    std::string expected = std::string(c.expected_line) + "Host: " + host + "\r\nAccept: */*\r\n";
    if (*c.body != '\0') expected += "Content-Length: " + std::to_string(std::string(c.body).size()) + "\r\n";
    expected += "\r\n";
    expected += c.body;
    EXPECT_EQ(requests.back().bytes, expected);
  }
  // One connection carried them all: same host, same port, session in use.
  EXPECT_EQ(origin_.Connections().size(), 1u);
}

// User info never goes on the wire: not in the origin-form target, and the
// host it names is the one after the "@".
TEST_F(RequestWireTest, UserInfoStaysWithTheCaller) {
  std::string url = "https://user:secret@127.0.0.1:" + Port() + "/private";
  CallerRequest &call = rig_->NewRequest(HttpMethodGet, url, {{"Host", "127.0.0.1"}});
  SendAndWait(call, 1);
  ASSERT_EQ(origin_.Requests().size(), 1u);
  EXPECT_EQ(origin_.Requests()[0].bytes, "GET /private HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(origin_.Requests()[0].bytes.find("secret"), std::string::npos);
}

// A later Request without request data sends exactly its body bytes, right
// behind the request that announced them, on the same connection.
TEST_F(RequestWireTest, BodyOnlyRequestSendsExactlyItsBytes) {
  std::string url = "https://127.0.0.1:" + Port() + "/echo";
  CallerRequest &head = rig_->NewRequest(HttpMethodPost, url, {{"Host", "h"}, {"Content-Length", "10"}});
  ASSERT_EQ(rig_->Request(head), EFI_SUCCESS);
  CallerRequest &body = rig_->NewBodyOnly("0123456789");
  ASSERT_EQ(rig_->Request(body), EFI_SUCCESS);
  ASSERT_TRUE(rig_->PollUntil([&] { return head.signals && body.signals && !origin_.Requests().empty(); }));
  EXPECT_EQ(head.signals, 1);
  EXPECT_EQ(body.signals, 1);
  EXPECT_EQ(body.token.Status, EFI_SUCCESS);
  ASSERT_EQ(origin_.Requests().size(), 1u);
  EXPECT_EQ(origin_.Requests()[0].bytes, "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n0123456789");
}

// Another request of a method that carries no body refuses the body-only
// form; the refusal leaves the connection working.
TEST_F(RequestWireTest, BodyOnlyAfterGetIsRefused) {
  std::string url = "https://127.0.0.1:" + Port() + "/a";
  CallerRequest &get = rig_->NewRequest(HttpMethodGet, url, {{"Host", "h"}});
  SendAndWait(get, 1);
  CallerRequest &body = rig_->NewBodyOnly("0123456789");
  EXPECT_EQ(rig_->Request(body), EFI_INVALID_PARAMETER);
  CallerRequest &next = rig_->NewRequest(HttpMethodGet, url, {{"Host", "h"}});
  SendAndWait(next, 2);
  EXPECT_EQ(body.signals, 0);
  EXPECT_EQ(origin_.Connections().size(), 1u);
}

// A plain "http" URL is refused and leaves the instance's HTTPS connection
// as it was.
TEST_F(RequestWireTest, PlainHttpIsRefusedAndTheConnectionStays) {
  CallerRequest &first = rig_->NewRequest(HttpMethodGet, "https://127.0.0.1:" + Port() + "/1", {{"Host", "h"}});
  SendAndWait(first, 1);
  CallerRequest &plain = rig_->NewRequest(HttpMethodGet, "http://127.0.0.1:" + Port() + "/2", {{"Host", "h"}});
  EXPECT_EQ(rig_->Request(plain), EFI_ACCESS_DENIED);
  CallerRequest &again = rig_->NewRequest(HttpMethodGet, "https://127.0.0.1:" + Port() + "/3", {{"Host", "h"}});
  SendAndWait(again, 2);
  EXPECT_EQ(plain.signals, 0);
  EXPECT_EQ(origin_.Connections().size(), 1u);
  EXPECT_EQ(origin_.Requests()[1].target, "/3");
}

// A request form without header fields is refused by the builder: the call
// fails and its token is never signalled.
TEST_F(RequestWireTest, RequestWithoutHeadersIsRefusedByTheBuilder) {
  CallerRequest &call = rig_->NewRequest(HttpMethodGet, "https://127.0.0.1:" + Port() + "/x", {});
  EXPECT_TRUE(EFI_ERROR(rig_->Request(call)));
  rig_->PollUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(call.signals, 0);
}

}  // namespace
