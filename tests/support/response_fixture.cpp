/*
 * Connects a driver instance to a scripted TLS server and gathers its responses, working out from
 * the method, headers and bytes when a body is over. Start builds the rig and the listener and has
 * to come first, since the methods that send and collect use rig_. Send or SendAll issues
 * requests, the peer answers through the shared peer_, and Collect reads one response with a
 * header call followed by BodyCall until CallerSeesBodyEnd is satisfied. The framing helpers look
 * at what has been gathered so far, so they are asked again after each body call.
 */
#include "support/response_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "efi/efi_pcd.h"
#include "host/firmware.h"
#include "host/tls/tls_service.h"

namespace tessaro::testing {
namespace {

test::TestCertificate MakeRoot() { return test::IssueCertificate(test::AuthorityProfile("Response Test Root")); }

test::TestCertificate MakeLeaf(const test::TestCertificate &root) {
  test::CertificateProfile profile = test::ServerProfile("origin.test");
  // The URL names the server by address, so a client that checks the host needs the address in the
  // certificate; keep it equal to the one in ServerAddress and Url.
  profile.ip_addresses = {"10.0.0.2"};
  return test::IssueCertificate(profile, &root);
}

// Sizes are compared first because std::equal reads as many characters of b as a has. The casts
// keep bytes above 0x7F from reaching std::tolower as negative values, which is undefined.
bool SameNoCase(const std::string &a, const std::string &b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Where a chunked body ends in `body`, if it does yet: size lines, data and
// CR LF, the last chunk, trailer lines and the final empty line.
std::optional<size_t> ChunkedEnd(const std::string &body) {
  // For "5\r\nhello\r\n0\r\n\r\n" the size line ends at 1, the data starts at 3 and the next size
  // line at 10; the zero size moves on to 13, where an empty line puts the end at 15.
  size_t at = 0;
  for (;;) {
    size_t line_end = body.find("\r\n", at);
    if (line_end == std::string::npos) return std::nullopt;
    // Parsing stops at the first character that is not a hex digit, so a chunk extension is
    // ignored; a line that starts with no number throws.
    size_t size = std::stoul(body.substr(at, line_end - at), nullptr, 16);
    at = line_end + 2;
    if (size == 0) break;
    at += size + 2;
    if (at > body.size()) return std::nullopt;
  }
  for (;;) {
    size_t line_end = body.find("\r\n", at);
    if (line_end == std::string::npos) return std::nullopt;
    bool empty = line_end == at;
    at = line_end + 2;
    if (empty) return at;
  }
}

void TakeHeaders(const EFI_HTTP_MESSAGE &message, CollectedResponse *into) {
  for (UINTN i = 0; i < message.HeaderCount && message.Headers != nullptr; ++i) {
    into->headers.emplace_back(message.Headers[i].FieldName, message.Headers[i].FieldValue);
  }
}

}  // namespace

std::string HeaderValue(const CollectedResponse &response, const std::string &name) {
  for (const auto &[field, value] : response.headers) {
    if (SameNoCase(field, name)) return value;
  }
  return "";
}

namespace {

// The last coding of the last Transfer-Encoding field, or "" without one.
std::optional<std::string> FinalCoding(const CollectedResponse &response) {
  std::optional<std::string> coding;
  for (const auto &[field, value] : response.headers) {
    if (!SameNoCase(field, "Transfer-Encoding")) continue;
    // Each further field starts over, so the last one decides. A field that lists no coding gives
    // "", which RunsToClose tells apart from no field at all (nullopt).
    coding = "";
    size_t at = 0;
    while (at <= value.size()) {
      size_t comma = std::min(value.find(',', at), value.size());
      std::string element = value.substr(at, comma - at);
      element.erase(0, element.find_first_not_of(" \t"));
      // In an element of blanks only, the erase above has removed everything and npos + 1 wraps to
      // 0 here, so it stays empty and is passed over.
      element.erase(element.find_last_not_of(" \t") + 1);
      if (!element.empty()) coding = element;
      at = comma + 1;
    }
  }
  return coding;
}

bool HasNoBody(EFI_HTTP_METHOD method, const CollectedResponse &response) {
  switch (response.status_code) {
    case HTTP_STATUS_100_CONTINUE:
    case HTTP_STATUS_101_SWITCHING_PROTOCOLS:
    case HTTP_STATUS_204_NO_CONTENT:
    case HTTP_STATUS_304_NOT_MODIFIED:
      return true;
    default:
      return method == HttpMethodHead;
  }
}

}  // namespace

bool RunsToClose(EFI_HTTP_METHOD method, const CollectedResponse &response) {
  // The order matters: a response without a body is not read to the close, and Content-Length
  // counts only when there is no Transfer-Encoding.
  if (HasNoBody(method, response)) return false;
  std::optional<std::string> coding = FinalCoding(response);
  if (coding) return !SameNoCase(*coding, "chunked");
  return HeaderValue(response, "Content-Length").empty();
}

bool CallerSeesBodyEnd(EFI_HTTP_METHOD method, const CollectedResponse &response) {
  // A response to HEAD or a 304 may state the length of a body that is not sent, so its headers
  // are not consulted; a byte that arrives all the same keeps this false.
  if (HasNoBody(method, response)) return response.body.empty();
  if (RunsToClose(method, response)) return response.closed;
  if (FinalCoding(response)) {
    std::optional<size_t> end = ChunkedEnd(response.body);
    // The collected body still holds the chunk framing; bytes after the final empty line make the
    // comparison fail.
    return end && *end == response.body.size();
  }
  std::string length = HeaderValue(response, "Content-Length");
  return response.body.size() == std::stoull(length);
}

bool CollectedResponse::EachCallSignalledOnce() const {
  return std::all_of(signals.begin(), signals.end(), [](int count) { return count == 1; });
}

ResponseTest::ResponseTest() : root_(MakeRoot()), leaf_(MakeLeaf(root_)) {}

ResponseTest::ResponseTest(host::FirmwareOptions options)
    : VirtualClockFirmwareTest(options), root_(MakeRoot()), leaf_(MakeLeaf(root_)) {}

ResponseTest::~ResponseTest() = default;

void ResponseTest::TearDown() {
  // The rig was built on the base fixture's firmware, so it goes before the base class tears
  // anything down.
  rig_.reset();
  host::VirtualClockFirmwareTest::TearDown();
}

host::net::LinkAddress ResponseTest::ServerAddress() { return host::net::LinkAddress::V4(10, 0, 0, 2, 443); }

std::string ResponseTest::Url(const std::string &path) { return "https://10.0.0.2" + path; }

void ResponseTest::Start(ResponsePeerOptions options, uint64_t timeout_seconds) {
  // The pointer came from the rig that is replaced below.
  body_call_ = nullptr;
  firmware().pcd().Set64(gPlatformPcdTokenSpaceGuid, PcdResponseTimeoutSeconds, timeout_seconds);
  rig_ = std::make_unique<HttpsRig>(
      firmware(), HttpsRigOptions{.backend = host::NetBackend::kFabric, .trusted_ca_pem = {root_.Pem()}});
  ASSERT_EQ(rig_->Status(), EFI_SUCCESS) << rig_->Failure();
  if (options.certificate == nullptr) options.certificate = &leaf_;
  rig_->controller().Fabric()->Listen(ServerAddress(), ServeResponses(options, peer_));
}

CallerRequest &ResponseTest::Send(EFI_HTTP_METHOD method, const std::string &path) {
  CallerRequest &call = rig_->NewRequest(method, Url(path), {{"Host", "10.0.0.2"}});
  EFI_STATUS status = rig_->Request(call);
  EXPECT_EQ(status, EFI_SUCCESS) << "TLS: " << host::TlsLastFailure(firmware()) << " / peer: " << peer_->failure << " connections " << peer_->connections
                                << " fabric " << rig_->controller().Fabric()->Connections().size()
                                << " tls state " << rig_->instance()->TlsState << " now " << firmware().clock().Now();
  if (EFI_ERROR(status)) return call;
  EXPECT_TRUE(rig_->PollUntil([&] { return call.signals > 0; }));
  // The checks here are EXPECT, not ASSERT, because a fatal assertion needs a function that
  // returns void.
  EXPECT_EQ(call.token.Status, EFI_SUCCESS);
  return call;
}

void ResponseTest::SendAll(EFI_HTTP_METHOD method, const std::vector<std::string> &paths) {
  std::vector<CallerRequest *> calls;
  for (const std::string &path : paths) {
    CallerRequest &call = rig_->NewRequest(method, Url(path), {{"Host", "10.0.0.2"}});
    EXPECT_EQ(rig_->Request(call), EFI_SUCCESS);
    // The pointers are kept across later NewRequest calls, so the rig must not move requests it
    // has handed out.
    calls.push_back(&call);
  }
  EXPECT_TRUE(rig_->PollUntil([&] {
    return std::all_of(calls.begin(), calls.end(), [](CallerRequest *call) { return call->signals > 0; }) &&
           peer_->requests.size() >= paths.size();
  }));
}

EFI_STATUS ResponseTest::BodyCall(size_t room, CollectedResponse *into) {
  // One call object serves all body calls; the null response data is what marks it as a body call.
  if (body_call_ == nullptr) {
    body_call_ = &rig_->NewResponse(0);
    body_call_->message.Data.Response = nullptr;
  }
  // Resizing can move the buffer, so Body is set again each time. BodyLength goes in as the room
  // and comes back as the number of bytes delivered.
  body_room_.assign(room, 0);
  body_call_->message.Body = body_room_.data();
  body_call_->message.BodyLength = room;
  body_call_->token.Status = EFI_NOT_READY;
  // The signal counter runs on over the reused object, so only the difference belongs to this
  // call.
  int before = body_call_->signals;
  EFI_STATUS status = rig_->Response(*body_call_);
  into->returned.push_back(status);
  into->token_statuses.push_back(body_call_->token.Status);
  into->signals.push_back(body_call_->signals - before);
  if (!EFI_ERROR(status)) {
    into->body.append(reinterpret_cast<const char *>(body_room_.data()), body_call_->message.BodyLength);
  }
  return status;
}

CollectedResponse ResponseTest::Collect(EFI_HTTP_METHOD method, size_t room) {
  CollectedResponse got;
  CallerRequest &header = rig_->NewResponse(room);
  EFI_STATUS status = rig_->Response(header);
  got.returned.push_back(status);
  got.token_statuses.push_back(header.token.Status);
  got.signals.push_back(header.signals);
  if (EFI_ERROR(status)) return got;
  got.status_code = header.message.Data.Response->StatusCode;
  TakeHeaders(header.message, &got);
  if (room != 0) got.body.append(reinterpret_cast<const char *>(header.message.Body), header.message.BodyLength);
  // Calls that bring nothing while the caller still waits for bytes would
  // go on for ever; two in a row end the collection.
  int empty_calls = 0;
  // With Content-Length 10 and room 4, calls that fill their room bring 4, 4 and 2 bytes, and the
  // check then ends the loop. A failed call leaves complete false.
  while (!(got.complete = CallerSeesBodyEnd(method, got)) && empty_calls < 2) {
    size_t before = got.body.size();
    if (EFI_ERROR(BodyCall(room == 0 ? 1 << 20 : room, &got))) break;
    empty_calls = got.body.size() == before ? empty_calls + 1 : 0;
    // A body to the close ends with a call that succeeds with nothing.
    if (empty_calls > 0 && RunsToClose(method, got)) got.closed = true;
  }
  return got;
}

}  // namespace tessaro::testing
