// Where one connection ends and the next begins, through the whole driver
// over the in-memory fabric on the virtual clock, against real TLS servers:
// a scripted one (HostilePeer) at 10.0.0.2, whose certificate names
// origin.test and 10.0.0.2, and a plain one (ResponsePeer) at 10.0.0.3 for
// other.test. Each row is a first exchange that fails (or ends its
// connection) in one way, an optional fix of the platform's settings, and a
// second exchange that must work as on a fresh instance: nothing of the
// first connection (TLS settings, parser, cache, requests) may reach it.
//
// Every row states what each call returns, the body the caller gets, what
// each server received, and how many connections the scripted server saw.
// For every row every token completes exactly once (never again at
// clean-up), a failed Request never completes its token, and the fixture
// finds no leak at the end. Caller events are TPL_CALLBACK (the rig's).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "efi/efi_pcd.h"
#include "host/firmware.h"
#include "host/net/fabric.h"
#include "host/net/host_table.h"
#include "host/tls/tls_service.h"
#include "support/hostile_peer.h"
#include "support/response_bytes.h"
#include "support/response_fixture.h"
#include "tls/tls_session.h"
#include "tls/vendor_settings.h"

namespace tessaro::testing {
namespace {

using host::kTicksPerSecond;

constexpr uint64_t kTimeoutSeconds = 10;
constexpr size_t kAll = std::string::npos;

const std::string kBody = "0123456789";
const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
const std::string kOk = kHead + kBody;
const std::string kLong = BodyBytes(100, 9);
const std::string kLongHead = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
const std::string kOther = BodyBytes(100, 4);  // every body the server at 10.0.0.3 sends
const std::string kCloseNotify = std::string{'\x01', '\x00'};

const std::string kOrigin = "https://origin.test";
const std::string kAlias = "https://alias.test";  // 10.0.0.2, a name its certificate does not carry
const std::string kOtherHost = "https://other.test";

// The first of the vendor's download URLs, and its host.
std::string VendorPath() {
  std::string text;
  for (const CHAR16 *at = VendorAllowList[0]; *at != 0; ++at) text += static_cast<char>(*at);
  return text;
}
const std::string kVendorHost = VendorPath().substr(0, VendorPath().find('/'));
const std::string kVendor = "https://" + VendorPath();

// One step of the caller.
enum class Act {
  kFetch,    // Request, its token, then Response calls until the caller's framing ends the body
  kSend,     // Request and its token only
  kCollect,  // Response calls for the oldest request sent
};

struct Step {
  Act act;
  EFI_HTTP_METHOD method;
  std::string url;
  EFI_STATUS request = EFI_SUCCESS;   // what Request returns
  EFI_STATUS sent = EFI_SUCCESS;      // the Request token's status
  EFI_STATUS response = EFI_SUCCESS;  // what the last Response call returns
  std::string body = {};              // every body byte the caller receives
  size_t read = kAll;                 // kAll, or one header call with room for this many bytes
};

Step Fetch(std::string url, EFI_STATUS response, std::string body, EFI_HTTP_METHOD method = HttpMethodGet) {
  return {Act::kFetch, method, std::move(url), EFI_SUCCESS, EFI_SUCCESS, response, std::move(body)};
}
Step Refused(std::string url, EFI_STATUS request) {
  return {Act::kFetch, HttpMethodGet, std::move(url), request};
}

enum class Setting { kAsIs, kNoCaEnrolled, kOddCipherList };
enum class Fix { kNone, kEnrollCa, kDropCipherList };

struct Row {
  const char *name;
  HostileScript script;  // of the server at 10.0.0.2, by request index over all its connections
  Setting setting;
  std::vector<Step> first;
  Fix fix;
  std::vector<Step> second;
  std::vector<std::string> origin_received;  // request lines at 10.0.0.2
  std::vector<std::string> other_received;   // at 10.0.0.3
  size_t origin_connections;
  std::string origin_failure = "";  // what stopped the scripted server, if anything did
  // The CA source of each TLS set-up, in order: U for the user-enrolled
  // list, E for the embedded one (not checked when empty).
  std::string ca_sources = "";
};

HostileScript Answers(std::vector<std::vector<HostileAct>> answers) {
  HostileScript script;
  script.answers = std::move(answers);
  return script;
}

std::vector<HostileAct> Ok() { return {AppData(kOk)}; }

void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

std::vector<Row> Rows() {
  HostileScript stalls_after_first = Answers({{AppData(kOk), Wait(5 * kTicksPerSecond), Rst()}, Ok()});
  stalls_after_first.reading = HostileScript::Reading::kNotAfterFirstRequest;
  return {
      // ---- each connection verified for its own server -----------------
      {"AnotherNameOfTheSameServerIsVerifiedForItself",
       Answers({Ok(), Ok()}),
       Setting::kAsIs,
       {Fetch(kOrigin + "/a", EFI_SUCCESS, kBody), Refused(kAlias + "/b", EFI_ABORTED)},
       Fix::kNone,
       {Fetch(kOrigin + "/c", EFI_SUCCESS, kBody)},
       {"GET /a HTTP/1.1", "GET /c HTTP/1.1"},
       {},
       3,
       "sslv3 alert bad certificate"},
      {"ANameRefusedFirstOpensNoWayForTheNext",
       Answers({Ok()}),
       Setting::kAsIs,
       {Refused(kAlias + "/a", EFI_ABORTED)},
       Fix::kNone,
       {Fetch(kOrigin + "/b", EFI_SUCCESS, kBody)},
       {"GET /b HTTP/1.1"},
       {},
       2,
       "sslv3 alert bad certificate"},
      {"AnAddressIsVerifiedAgainstTheCertificatesAddresses",
       Answers({Ok(), Ok()}),
       Setting::kAsIs,
       {Fetch("https://10.0.0.2/a", EFI_SUCCESS, kBody)},
       Fix::kNone,
       {Fetch(kOrigin + "/b", EFI_SUCCESS, kBody)},
       {"GET /a HTTP/1.1", "GET /b HTTP/1.1"},
       {},
       2},
      // The CA source is chosen for each connection by its own URL: the
      // vendor's download URL takes the embedded list, which this platform
      // lacks, and the next URL takes the enrolled list again.
      {"TheCaSourceIsChosenForEachConnection",
       Answers({Ok(), Ok()}),
       Setting::kAsIs,
       {Fetch(kOrigin + "/a", EFI_SUCCESS, kBody), Refused(kVendor, EFI_NOT_FOUND)},
       Fix::kNone,
       {Fetch(kOrigin + "/c", EFI_SUCCESS, kBody)},
       {"GET /a HTTP/1.1", "GET /c HTTP/1.1"},
       {},
       2,
       "",
       "UEU"},
      // ---- a Request that fails before its connection leaves nothing -----
      {"AnUnknownNameLeavesNothingBehind",
       Answers({Ok()}),
       Setting::kAsIs,
       {Refused("https://missing.test/a", EFI_NOT_FOUND)},
       Fix::kNone,
       {Fetch(kOrigin + "/b", EFI_SUCCESS, kBody)},
       {"GET /b HTTP/1.1"},
       {},
       1},
      {"HostTextThatIsNoHostLeavesNothingBehind",
       Answers({Ok()}),
       Setting::kAsIs,
       {Refused("https://bad%zzhost/a", EFI_INVALID_PARAMETER)},
       Fix::kNone,
       {Fetch(kOrigin + "/b", EFI_SUCCESS, kBody)},
       {"GET /b HTTP/1.1"},
       {},
       1},
      {"NoCaEnrolledUntilTheFix",
       Answers({Ok()}),
       Setting::kNoCaEnrolled,
       {Refused(kOrigin + "/a", EFI_NOT_FOUND), Refused(kOrigin + "/a", EFI_NOT_FOUND)},
       Fix::kEnrollCa,
       {Fetch(kOrigin + "/b", EFI_SUCCESS, kBody)},
       {"GET /b HTTP/1.1"},
       {},
       1},
      {"MalformedCipherListUntilTheFix",
       Answers({Ok()}),
       Setting::kOddCipherList,
       {Refused(kOrigin + "/a", EFI_INVALID_PARAMETER), Refused(kOrigin + "/a", EFI_INVALID_PARAMETER)},
       Fix::kDropCipherList,
       {Fetch(kOrigin + "/b", EFI_SUCCESS, kBody)},
       {"GET /b HTTP/1.1"},
       {},
       1},
      // ---- a reconnect discards everything of the old connection ---------
      {"ABodyLeftHalfReadStaysWithItsConnection",
       Answers({{AppData(kLongHead + kLong)}}),
       Setting::kAsIs,
       {{Act::kFetch, HttpMethodGet, kOrigin + "/a", EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, kLong.substr(0, 10), 10}},
       Fix::kNone,
       {Fetch(kOtherHost + "/b", EFI_SUCCESS, kOther)},
       {"GET /a HTTP/1.1"},
       {"GET /b HTTP/1.1"},
       1},
      {"APartOfAHeaderStaysWithItsConnection",
       Answers({{AppData("HTTP/1.1 200 OK\r\nX-Half: "), Wait(20 * kTicksPerSecond), AppData("h\r\n\r\n")}}),
       Setting::kAsIs,
       {Fetch(kOrigin + "/a", EFI_TIMEOUT, "")},
       Fix::kNone,
       {Fetch(kOtherHost + "/b", EFI_SUCCESS, kOther)},
       {"GET /a HTTP/1.1"},
       {"GET /b HTTP/1.1"},
       1},
      // The header read timed out between records: the header waits for a
      // later Response, but a new request goes out on a new connection.
      {"APartOfAHeaderKeepsNewRequestsOffItsConnection",
       Answers({{AppData("HTTP/1.1 200 OK\r\nX-Half: "), Wait(20 * kTicksPerSecond), AppData("h\r\n\r\n")}, Ok()}),
       Setting::kAsIs,
       {Fetch(kOrigin + "/a", EFI_TIMEOUT, "")},
       Fix::kNone,
       {Fetch(kOrigin + "/b", EFI_SUCCESS, kBody)},
       {"GET /a HTTP/1.1", "GET /b HTTP/1.1"},
       {},
       2},
      // No byte of the header came before the time limit: the answer may
      // still come, and a request sent behind it would be matched to it.
      {"AnAnswerThatIsLateKeepsNewRequestsOffItsConnection",
       Answers({{Wait(20 * kTicksPerSecond), AppData(kLongHead + kLong)}, Ok()}),
       Setting::kAsIs,
       {Fetch(kOrigin + "/a", EFI_TIMEOUT, "")},
       Fix::kNone,
       {Fetch(kOrigin + "/b", EFI_SUCCESS, kBody)},
       {"GET /a HTTP/1.1", "GET /b HTTP/1.1"},
       {},
       2},
      {"ARequestNeverAnsweredIsNotMatchedToTheNextServer",
       Answers({{AppData(kLongHead)}}),
       Setting::kAsIs,
       {{Act::kSend, HttpMethodHead, kOrigin + "/a"}},
       Fix::kNone,
       {Fetch(kOtherHost + "/b", EFI_SUCCESS, kOther)},
       {"HEAD /a HTTP/1.1"},
       {"GET /b HTTP/1.1"},
       1},
      // ---- a spoiled connection is closed, the next Request reconnects ----
      {"AFramingErrorSpoilsTheConnection",
       Answers({{AppData("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")}, Ok()}),
       Setting::kAsIs,
       {Fetch(kOrigin + "/a", EFI_ABORTED, "")},
       Fix::kNone,
       {Fetch(kOrigin + "/b", EFI_SUCCESS, kBody)},
       {"GET /a HTTP/1.1", "GET /b HTTP/1.1"},
       {},
       2},
      {"ATimeOutInsideARecordSpoilsTheConnection",
       Answers({{Cut(kOk, 20)}, Ok()}),
       Setting::kAsIs,
       {Fetch(kOrigin + "/a", EFI_TIMEOUT, "")},
       Fix::kNone,
       {Fetch(kOrigin + "/b", EFI_SUCCESS, kBody)},
       {"GET /a HTTP/1.1", "GET /b HTTP/1.1"},
       {},
       2},
      {"BytesThatAreNoRecordSpoilTheConnection",
       Answers({{Raw(kOk)}, Ok()}),
       Setting::kAsIs,
       {Fetch(kOrigin + "/a", EFI_PROTOCOL_ERROR, "")},
       Fix::kNone,
       {Fetch(kOrigin + "/b", EFI_SUCCESS, kBody)},
       {"GET /a HTTP/1.1", "GET /b HTTP/1.1"},
       {},
       2},
      {"AFatalAlertSpoilsTheConnection",
       Answers({{Sealed(21, std::string{'\x02', '\x50'})}, Ok()}),
       Setting::kAsIs,
       {Fetch(kOrigin + "/a", EFI_ABORTED, "")},
       Fix::kNone,
       {Fetch(kOrigin + "/b", EFI_SUCCESS, kBody)},
       {"GET /a HTTP/1.1", "GET /b HTTP/1.1"},
       {},
       2},
      {"AFailedSendSpoilsTheConnection",
       stalls_after_first,
       Setting::kAsIs,
       {Fetch(kOrigin + "/a", EFI_SUCCESS, kBody),
        {Act::kSend, HttpMethodGet, kOrigin + "/b", EFI_SUCCESS, EFI_CONNECTION_RESET}},
       Fix::kNone,
       {Fetch(kOrigin + "/c", EFI_SUCCESS, kBody)},
       {"GET /a HTTP/1.1", "GET /c HTTP/1.1"},
       {},
       2},
      {"AResponseThatFailsAfterItsHeaderLetsNoLaterOneSlip",
       Answers({{AppData("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + kOk)}, {}, Ok()}),
       Setting::kAsIs,
       {{Act::kSend, HttpMethodGet, kOrigin + "/1"},
        {Act::kSend, HttpMethodHead, kOrigin + "/2"},
        {Act::kCollect, HttpMethodGet, "", EFI_SUCCESS, EFI_SUCCESS, EFI_ABORTED},
        {Act::kCollect, HttpMethodHead, "", EFI_SUCCESS, EFI_SUCCESS, EFI_NOT_STARTED}},
       Fix::kNone,
       {Fetch(kOrigin + "/3", EFI_SUCCESS, kBody)},
       {"GET /1 HTTP/1.1", "HEAD /2 HTTP/1.1", "GET /3 HTTP/1.1"},
       {},
       2},
      // ---- connections the server closes -------------------------------
      {"ConnectionCloseEndsTheConnectionAfterTheResponse",
       Answers({{AppData("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 10\r\n\r\n" + kBody),
                 Sealed(21, kCloseNotify), Fin()},
                Ok()}),
       Setting::kAsIs,
       {Fetch(kOrigin + "/a", EFI_SUCCESS, kBody)},
       Fix::kNone,
       {Fetch(kOrigin + "/b", EFI_SUCCESS, kBody)},
       {"GET /a HTTP/1.1", "GET /b HTTP/1.1"},
       {},
       2},
      {"ConnectionCloseIsReadAsAnyListMember",
       Answers({{AppData("HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nConnection: x, CLOSE\r\nContent-Length: "
                         "10\r\n\r\n" +
                         kBody)},
                Ok()}),
       Setting::kAsIs,
       {Fetch(kOrigin + "/a", EFI_SUCCESS, kBody)},
       Fix::kNone,
       {Fetch(kOrigin + "/b", EFI_SUCCESS, kBody)},
       {"GET /a HTTP/1.1", "GET /b HTTP/1.1"},
       {},
       2},
      {"CloseNotifyAndFinWhileIdleWithoutSayingSo",
       Answers({{AppData(kOk), Sealed(21, kCloseNotify), Fin()}, Ok()}),
       Setting::kAsIs,
       {Fetch(kOrigin + "/a", EFI_SUCCESS, kBody)},
       Fix::kNone,
       {Fetch(kOrigin + "/b", EFI_SUCCESS, kBody)},
       {"GET /a HTTP/1.1", "GET /b HTTP/1.1"},
       {},
       2},
      {"CloseNotifyAloneWhileIdle",
       Answers({{AppData(kOk), Sealed(21, kCloseNotify)}, Ok()}),
       Setting::kAsIs,
       {Fetch(kOrigin + "/a", EFI_SUCCESS, kBody)},
       Fix::kNone,
       {Fetch(kOrigin + "/b", EFI_SUCCESS, kBody)},
       {"GET /a HTTP/1.1", "GET /b HTTP/1.1"},
       {},
       2},
      {"FinWhileIdle",
       Answers({{AppData(kOk), Fin()}, Ok()}),
       Setting::kAsIs,
       {Fetch(kOrigin + "/a", EFI_SUCCESS, kBody)},
       Fix::kNone,
       {Fetch(kOrigin + "/b", EFI_SUCCESS, kBody)},
       {"GET /a HTTP/1.1", "GET /b HTTP/1.1"},
       {},
       2},
      {"RstWhileIdle",
       Answers({{AppData(kOk), Rst()}, Ok()}),
       Setting::kAsIs,
       {Fetch(kOrigin + "/a", EFI_SUCCESS, kBody)},
       Fix::kNone,
       {Fetch(kOrigin + "/b", EFI_SUCCESS, kBody)},
       {"GET /a HTTP/1.1", "GET /b HTTP/1.1"},
       {},
       2},
      {"Http10WithoutKeepAliveEndsTheConnection",
       Answers({{AppData("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n" + kBody)}, Ok()}),
       Setting::kAsIs,
       {Fetch(kOrigin + "/a", EFI_SUCCESS, kBody)},
       Fix::kNone,
       {Fetch(kOrigin + "/b", EFI_SUCCESS, kBody)},
       {"GET /a HTTP/1.1", "GET /b HTTP/1.1"},
       {},
       2},
      {"Http10WithKeepAliveKeepsTheConnection",
       Answers({{AppData("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 10\r\n\r\n" + kBody)}, Ok()}),
       Setting::kAsIs,
       {Fetch(kOrigin + "/a", EFI_SUCCESS, kBody)},
       Fix::kNone,
       {Fetch(kOrigin + "/b", EFI_SUCCESS, kBody)},
       {"GET /a HTTP/1.1", "GET /b HTTP/1.1"},
       {},
       1},
      // The server closes the reused connection just as the next request
      // arrives: an idempotent one goes once more on a new connection, and
      // the caller sees one Request and one Response.
      {"AGetMeetingACloseNotifyIsSentOnceMore",
       Answers({Ok(), {Sealed(21, kCloseNotify), Fin()}, Ok()}),
       Setting::kAsIs,
       {Fetch(kOrigin + "/a", EFI_SUCCESS, kBody)},
       Fix::kNone,
       {Fetch(kOrigin + "/b", EFI_SUCCESS, kBody)},
       {"GET /a HTTP/1.1", "GET /b HTTP/1.1", "GET /b HTTP/1.1"},
       {},
       2},
      {"APutMeetingAFinIsSentOnceMore",
       Answers({Ok(), {Fin()}, Ok()}),
       Setting::kAsIs,
       {Fetch(kOrigin + "/a", EFI_SUCCESS, kBody)},
       Fix::kNone,
       {Fetch(kOrigin + "/b", EFI_SUCCESS, kBody, HttpMethodPut)},
       {"GET /a HTTP/1.1", "PUT /b HTTP/1.1", "PUT /b HTTP/1.1"},
       {},
       2},
      {"ARequestMeetingTwoClosesIsSentOnlyOnceMore",
       Answers({Ok(), {Fin()}, {Fin()}, Ok()}),
       Setting::kAsIs,
       {Fetch(kOrigin + "/a", EFI_SUCCESS, kBody), Fetch(kOrigin + "/b", EFI_CONNECTION_FIN, "")},
       Fix::kNone,
       {Fetch(kOrigin + "/c", EFI_SUCCESS, kBody)},
       {"GET /a HTTP/1.1", "GET /b HTTP/1.1", "GET /b HTTP/1.1", "GET /c HTTP/1.1"},
       {},
       3},
      {"APostIsNeverSentTwice",
       Answers({Ok(), {Sealed(21, kCloseNotify), Fin()}, Ok()}),
       Setting::kAsIs,
       {Fetch(kOrigin + "/a", EFI_SUCCESS, kBody), Fetch(kOrigin + "/b", EFI_ABORTED, "", HttpMethodPost)},
       Fix::kNone,
       {Fetch(kOrigin + "/c", EFI_SUCCESS, kBody)},
       {"GET /a HTTP/1.1", "POST /b HTTP/1.1", "GET /c HTTP/1.1"},
       {},
       2},
      {"APatchIsNeverSentTwice",
       Answers({Ok(), {Fin()}, Ok()}),
       Setting::kAsIs,
       {Fetch(kOrigin + "/a", EFI_SUCCESS, kBody), Fetch(kOrigin + "/b", EFI_CONNECTION_FIN, "", HttpMethodPatch)},
       Fix::kNone,
       {Fetch(kOrigin + "/c", EFI_SUCCESS, kBody)},
       {"GET /a HTTP/1.1", "PATCH /b HTTP/1.1", "GET /c HTTP/1.1"},
       {},
       2},
  };
}

std::string RequestLine(const std::string &request) { return request.substr(0, request.find("\r\n")); }

class ConnectionLifecycleTest : public ResponseTest, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    ResponseTest::SetUp();
    Start({}, kTimeoutSeconds);
    ASSERT_FALSE(HasFatalFailure());
    origin_->script = GetParam().script;
    auto *fabric = rig().controller().Fabric();
    fabric->Listen(ServerAddress(), ServeHostile(&leaf_, origin_));
    fabric->Listen(host::net::LinkAddress::V4(10, 0, 0, 3, 443), ServeResponses({.certificate = &other_leaf_}, peer_));
    peer_->answer = [](size_t, const std::string &request) {
      if (request.rfind("HEAD ", 0) == 0) return Reply{{Data("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n")}};
      return Reply{{Data("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + kOther)}};
    };
    for (const std::string &name : {std::string("origin.test"), std::string("alias.test"), kVendorHost}) {
      ASSERT_TRUE(rig().controller().Hosts().Add(name, "10.0.0.2"));
    }
    firmware().console().Clear();
    ASSERT_TRUE(rig().controller().Hosts().Add("other.test", "10.0.0.3"));
    // A name pinned to an IPv6 address only: the IPv4 look-up finds nothing,
    // and no resolver outside the process is ever asked.
    ASSERT_TRUE(rig().controller().Hosts().Add("missing.test", "2001:db8::1"));
    UINTN size = 0;
    firmware().variables().Get(u"TlsCaCertificate", &gEfiTlsCaCertificateGuid, nullptr, &size, nullptr);
    enrolled_.resize(size);
    ASSERT_EQ(firmware().variables().Get(u"TlsCaCertificate", &gEfiTlsCaCertificateGuid, nullptr, &size,
                                         enrolled_.data()),
              EFI_SUCCESS);
  }

  void Apply(Setting setting) {
    switch (setting) {
      case Setting::kAsIs:
        break;
      case Setting::kNoCaEnrolled:
        firmware().variables().Remove(u"TlsCaCertificate", gEfiTlsCaCertificateGuid);
        break;
      case Setting::kOddCipherList: {
        const std::vector<uint8_t> odd = {0xC0, 0x2B, 0xC0};
        firmware().variables().Put(std::u16string_view(u"HttpTlsCipherList"), gHttpTlsCipherListVariableGuid, odd);
        break;
      }
    }
  }

  void Apply(Fix fix) {
    switch (fix) {
      case Fix::kNone:
        break;
      case Fix::kEnrollCa:
        firmware().variables().Put(std::u16string_view(u"TlsCaCertificate"), gEfiTlsCaCertificateGuid, enrolled_);
        break;
      case Fix::kDropCipherList:
        firmware().variables().Remove(u"HttpTlsCipherList", gHttpTlsCipherListVariableGuid);
        break;
    }
  }

  CallerRequest &NewRequest(const Step &step) {
    std::vector<std::pair<std::string, std::string>> fields = {{"Host", "h"}};
    std::string body;
    if (step.method == HttpMethodPost || step.method == HttpMethodPut || step.method == HttpMethodPatch) {
      body = "x=1";
      fields.emplace_back("Content-Length", "3");
    }
    return rig().NewRequest(step.method, step.url, fields, body);
  }

  void Run(const Step &step) {
    SCOPED_TRACE(step.url);
    if (step.act != Act::kCollect) {
      CallerRequest &call = NewRequest(step);
      const EFI_STATUS requested = rig().Request(call);
      EXPECT_EQ(requested, step.request) << host::TlsLastFailure(firmware());
      if (EFI_ERROR(requested)) {
        EXPECT_EQ(call.signals, 0);
        // Nothing of a failed Request stays for the next one to take as set up.
        EXPECT_EQ(instance()->TlsChild, nullptr);
        EXPECT_EQ(instance()->ServerHostName, nullptr);
        return;
      }
      EXPECT_TRUE(rig().PollUntil([&] { return call.signals > 0; }));
      EXPECT_EQ(call.token.Status, step.sent);
      if (step.act == Act::kSend || EFI_ERROR(step.sent)) return;
    }
    CollectedResponse got;
    if (step.read != kAll) {
      // The caller takes the header and the first bytes, and no more.
      CallerRequest &header = rig().NewResponse(step.read);
      got.returned.push_back(rig().Response(header));
      got.token_statuses.push_back(header.token.Status);
      got.signals.push_back(header.signals);
      got.body.assign(static_cast<const char *>(header.message.Body), header.message.BodyLength);
      EXPECT_EQ(got.returned.back(), step.response);
    } else {
      got = Collect(step.method, 4096);
      ASSERT_FALSE(got.returned.empty());
      EXPECT_EQ(got.returned.back(), step.response);
    }
    EXPECT_EQ(got.body, step.body);
    if (got.returned.front() == EFI_NOT_STARTED) {
      EXPECT_EQ(got.signals.front(), 0);
    } else {
      EXPECT_TRUE(got.EachCallSignalledOnce());
    }
  }

  std::string CaSources() {
    const std::string text = firmware().console().Output();
    std::string sources;
    for (size_t at = 0; (at = text.find("TLS CA Certificate is selected", at)) != std::string::npos; ++at) {
      sources += text.rfind("Embedded", at) != std::string::npos && text.rfind("Embedded", at) + 9 == at ? 'E' : 'U';
    }
    return sources;
  }

  test::TestCertificate other_leaf_ = [this] {
    test::CertificateProfile profile = test::ServerProfile("other.test");
    profile.ip_addresses = {"10.0.0.3"};
    return test::IssueCertificate(profile, &root_);
  }();
  std::shared_ptr<HostilePeerState> origin_ = std::make_shared<HostilePeerState>();
  std::vector<uint8_t> enrolled_;
};

TEST_P(ConnectionLifecycleTest, TheSecondExchangeWorksAsOnAFreshInstance) {
  const Row &row = GetParam();
  Apply(row.setting);
  {
    SCOPED_TRACE("first exchange");
    for (const Step &step : row.first) Run(step);
  }
  Apply(row.fix);
  {
    SCOPED_TRACE("second exchange");
    for (const Step &step : row.second) Run(step);
  }
  std::vector<std::string> origin_lines, other_lines;
  for (const std::string &request : origin_->requests) origin_lines.push_back(RequestLine(request));
  for (const std::string &request : peer_->requests) other_lines.push_back(RequestLine(request));
  EXPECT_EQ(origin_lines, row.origin_received);
  EXPECT_EQ(other_lines, row.other_received);
  EXPECT_EQ(origin_->connections, row.origin_connections);
  EXPECT_EQ(origin_->failure, row.origin_failure);
  if (!row.ca_sources.empty()) {
    EXPECT_EQ(CaSources(), row.ca_sources) << firmware().console().Output();
  }

  // Clean-up completes nothing a second time.
  std::vector<int> signals;
  for (CallerRequest &call : rig().calls()) signals.push_back(call.signals);
  rig().ShutDown();
  size_t index = 0;
  for (CallerRequest &call : rig().calls()) EXPECT_EQ(call.signals, signals[index++]);
}

// A request whose transmission completes while its response is read, and
// whose notify function asks for a response at once: when that read spoils
// the connection, the request's token still completes once, with success,
// and the Response asked for from its notify comes after the connection's
// end: it is refused and never signalled, and no answer of a later
// connection is ever matched to it.
class WaitingResponseTest : public ResponseTest {};

TEST_F(WaitingResponseTest, AResponseAskedForFromANotifyAfterASpoiledReadFindsNoConnection) {
  // The request's transmission completes on a later poll: inside the read.
  // (after a first exchange, as the peer holds back only what follows
  // its handshake).
  Start({.throttle = 10}, kTimeoutSeconds);
  ASSERT_FALSE(HasFatalFailure());
  peer_->answer = [](size_t index, const std::string &) {
    if (index == 1) return Reply{{Data("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")}};
    return Reply{{Data(kOk)}};
  };
  Send(HttpMethodGet, "/warm-up");
  ASSERT_EQ(Collect(HttpMethodGet, 100).body, kBody);
  CallerRequest &first = rig().NewRequest(HttpMethodGet, Url("/a"), {{"Host", "h"}});
  CallerRequest &waiting = rig().NewResponse(100);
  EFI_STATUS queued = EFI_NOT_READY;
  first.on_signal = [&](CallerRequest &) { queued = rig().Response(waiting); };
  ASSERT_EQ(rig().Request(first), EFI_SUCCESS);
  ASSERT_EQ(first.signals, 0) << "the transmission was meant to complete inside the read";

  CallerRequest &reading = rig().NewResponse(100);
  EXPECT_EQ(rig().Response(reading), EFI_ABORTED);
  EXPECT_EQ(first.statuses, std::vector<EFI_STATUS>{EFI_SUCCESS});
  EXPECT_EQ(queued, EFI_NOT_STARTED);
  EXPECT_EQ(reading.statuses, std::vector<EFI_STATUS>{EFI_ABORTED});
  EXPECT_EQ(waiting.signals, 0);
  EXPECT_EQ(instance()->ResponseQueue.ItemCount, 0u);
  EXPECT_EQ(instance()->RequestQueue.ItemCount, 0u);

  Send(HttpMethodGet, "/b");
  CollectedResponse next = Collect(HttpMethodGet, 100);
  EXPECT_EQ(next.returned.back(), EFI_SUCCESS);
  EXPECT_EQ(next.body, kBody);
  EXPECT_EQ(peer_->connections, 2u);
  rig().ShutDown();
  EXPECT_EQ(waiting.signals, 0);
  EXPECT_EQ(reading.signals, 1);
  EXPECT_EQ(first.signals, 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, ConnectionLifecycleTest, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row> &info) { return info.param.name; });

}  // namespace
}  // namespace tessaro::testing
