// What broken and hostile servers send, through the whole driver over the
// in-memory fabric on the virtual clock: a real TLS server (HostilePeer)
// plays each scenario of the table below, a caller makes one request and
// reads the response by its own knowledge of the framing, and every
// scenario states the exact status the caller ends with. For each one:
// every accepted token completes exactly once (and never again at
// clean-up), a failed Request never completes its token, the caller never
// holds more body than the server really sent, the virtual time spent stays
// within the time limit that ends the exchange, and the fixture's check at
// the end finds no leak, no pool error and no firmware fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/firmware.h"
#include "host/net/fabric.h"
#include "efi/efi_pcd.h"
#include "host/tls/tls_service.h"
#include "support/fake_tls.h"
#include "support/hostile_peer.h"
#include "support/response_fixture.h"

namespace tessaro::testing {
namespace {

using host::kTicksPerSecond;

constexpr uint64_t kResponseTimeoutSeconds = 10;
constexpr uint64_t kSecond = kTicksPerSecond;
constexpr uint64_t kLimit = kResponseTimeoutSeconds * kSecond;

// Which time limit ends the exchange, if one does.
enum class Limit {
  kNone,       // no waiting: the exchange ends as soon as the bytes are in
  kResponse,   // the response time-out (kResponseTimeoutSeconds)
  kHandshake,  // the driver's 60-second handshake limit
  kConnect,    // TCP's 60-second connection time-out
};

enum class Certificate { kGood, kUntrusted, kOtherHost, kExpired };
enum class Listener { kAccept, kIgnore, kRefuse };
constexpr size_t kByOutcome = std::string::npos - 1;

struct Scenario {
  const char *name;  // the fault it guards against
  HostileScript script;
  EFI_STATUS request;  // what Request returns
  EFI_STATUS outcome;  // what the caller's last Response call returns
  std::string body;    // every body byte the caller receives, in all
  Limit limit = Limit::kNone;
  // The caller's own idea of the body's length; kUntilError: it reads until
  // the driver reports an error. By default: body.size() when the outcome
  // is a success, else kUntilError.
  size_t want = kByOutcome;
  EFI_HTTP_STATUS_CODE status_code = HTTP_STATUS_200_OK;
  Certificate certificate = Certificate::kGood;
  Listener listener = Listener::kAccept;
  // After the response, one more Response call for a response nobody
  // asked for, which must arrive whole with this body.
  std::string unasked = {};
  // The request's bytes go out (its token completes before the response
  // is read); when they cannot, the token completes at clean-up.
  bool request_sent = true;
  // Virtual time the server's own pauses take, on top of the limit.
  uint64_t pauses = 0;
};

constexpr size_t kUntilError = std::string::npos;

const std::string kBody = "0123456789";
const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

HostileScript Answer(std::vector<HostileAct> acts) {
  HostileScript script;
  script.answers = {std::move(acts)};
  return script;
}

HostileScript HandshakeCut(size_t keep, bool reset) {
  HostileScript script;
  script.handshake = HostileScript::Handshake::kCut;
  script.handshake_keep = keep;
  script.handshake_reset = reset;
  return script;
}

HostileScript NeverReading(HostileScript::Reading reading) {
  HostileScript script;
  script.reading = reading;
  return script;
}

HostileScript Silent() {
  HostileScript script;
  script.handshake = HostileScript::Handshake::kSilent;
  return script;
}

// Every byte of `text` its own record, `gap` apart.
std::vector<HostileAct> Trickle(const std::string &text, uint64_t gap) {
  std::vector<HostileAct> acts;
  for (char byte : text) {
    if (gap != 0 && !acts.empty()) acts.push_back(Wait(gap));
    acts.push_back(AppData(std::string(1, byte)));
  }
  return acts;
}

// A header block that goes on: `lines` header lines of `size` bytes, one
// record each, `gap` apart.
std::vector<HostileAct> EndlessHeader(size_t lines, size_t size, uint64_t gap) {
  std::vector<HostileAct> acts = {AppData("HTTP/1.1 200 OK\r\n")};
  for (size_t line = 0; line < lines; ++line) {
    if (gap != 0) acts.push_back(Wait(gap));
    acts.push_back(AppData("X-Pad: " + std::string(size - 9, 'p') + "\r\n"));
  }
  return acts;
}

std::string Chunk(const std::string &data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

std::string Wire(uint8_t type, uint8_t major, uint8_t minor, const std::string &body) {
  return TlsRecord(type, body, major, minor);
}

std::string WireOfLength(size_t declared, size_t sent) {
  std::string record = {char(23), char(3), char(3), char(declared >> 8), char(declared & 0xFF)};
  return record + std::string(sent, 'g');
}

const std::string kChunked = Chunk("01234") + Chunk("56789") + "0\r\n\r\n";

std::vector<Scenario> Scenarios() {
  const std::string big(16384, 'b');
  const std::string big_head = "HTTP/1.1 200 OK\r\nContent-Length: 16384\r\n\r\n";
  const std::string second = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond";
  return {
      // ---- cut during the handshake ----
      {"HandshakeCutByFinInARecordHeader", HandshakeCut(3, false), EFI_CONNECTION_FIN, EFI_SUCCESS, ""},
      {"HandshakeCutByRstInARecordHeader", HandshakeCut(3, true), EFI_CONNECTION_RESET, EFI_SUCCESS, ""},
      {"HandshakeCutByFinInARecordBody", HandshakeCut(40, false), EFI_CONNECTION_FIN, EFI_SUCCESS, ""},
      {"HandshakeCutByRstInARecordBody", HandshakeCut(40, true), EFI_CONNECTION_RESET, EFI_SUCCESS, ""},
      {"HandshakeCutByFinInALaterRecord", HandshakeCut(400, false), EFI_CONNECTION_FIN, EFI_SUCCESS, ""},
      {"HandshakeCutByRstInALaterRecord", HandshakeCut(400, true), EFI_CONNECTION_RESET, EFI_SUCCESS, ""},
      {"HandshakeNeverAnswered", Silent(), EFI_TIMEOUT, EFI_SUCCESS, "", Limit::kHandshake},
      {.name = "ConnectNeverAnswered",
       .script = {},
       .request = EFI_TIMEOUT,
       .outcome = EFI_SUCCESS,
       .body = "",
       .limit = Limit::kConnect,
       .listener = Listener::kIgnore},
      {.name = "ConnectRefused",
       .script = {},
       .request = EFI_CONNECTION_REFUSED,
       .outcome = EFI_SUCCESS,
       .body = "",
       .listener = Listener::kRefuse},
      // ---- records that keep the server's time ----
      {.name = "EveryRecordGetsTheWholeTimeLimit",
       .script = Answer({AppData(kHead + "01234"), Wait(kLimit - 1), AppData("5"), Wait(kLimit - 1), AppData("6789")}),
       .request = EFI_SUCCESS,
       .outcome = EFI_SUCCESS,
       .body = kBody,
       .pauses = 2 * (kLimit - 1)},
      {.name = "ARecordAtTheTimeLimitIsTooLate",
       .script = Answer({AppData(kHead + "01234"), Wait(kLimit), AppData("56789")}),
       .request = EFI_SUCCESS,
       .outcome = EFI_TIMEOUT,
       .body = "01234",
       .limit = Limit::kResponse},
      // ---- a server that takes no bytes (a zero window) ----
      {"ServerNeverReadsTheClientHello", NeverReading(HostileScript::Reading::kNever), EFI_TIMEOUT, EFI_SUCCESS, "",
       Limit::kHandshake},
      {.name = "ServerStopsReadingAfterTheHandshake",
       .script = NeverReading(HostileScript::Reading::kNotAfterHandshake),
       .request = EFI_SUCCESS,
       .outcome = EFI_TIMEOUT,
       .body = "",
       .limit = Limit::kResponse,
       .request_sent = false},
      // ---- certificate failures ----
      {.name = "CertificateOfAnUntrustedRoot",
       .script = {},
       .request = EFI_ABORTED,
       .outcome = EFI_SUCCESS,
       .body = "",
       .certificate = Certificate::kUntrusted},
      {.name = "CertificateForAnotherHost",
       .script = {},
       .request = EFI_ABORTED,
       .outcome = EFI_SUCCESS,
       .body = "",
       .certificate = Certificate::kOtherHost},
      {.name = "CertificateExpired",
       .script = {},
       .request = EFI_ABORTED,
       .outcome = EFI_SUCCESS,
       .body = "",
       .certificate = Certificate::kExpired},
      // ---- no answer ----
      {"NoAnswerToTheRequest", Answer({}), EFI_SUCCESS, EFI_TIMEOUT, "", Limit::kResponse},
      // ---- cut inside a record of the response ----
      {"FinInARecordHeader", Answer({Cut(kHead + kBody, 3), Fin()}), EFI_SUCCESS, EFI_CONNECTION_FIN, ""},
      {"RstInARecordHeader", Answer({Cut(kHead + kBody, 3), Rst()}), EFI_SUCCESS, EFI_CONNECTION_RESET, ""},
      {"FinInARecordBody", Answer({Cut(kHead + kBody, 30), Fin()}), EFI_SUCCESS, EFI_CONNECTION_FIN, ""},
      {"RstInARecordBody", Answer({Cut(kHead + kBody, 30), Rst()}), EFI_SUCCESS, EFI_CONNECTION_RESET, ""},
      {"SilenceInARecordBody", Answer({Cut(kHead + kBody, 30)}), EFI_SUCCESS, EFI_TIMEOUT, "", Limit::kResponse},
      // ---- cut inside the header block ----
      {"FinInTheHeaderBlock", Answer({AppData("HTTP/1.1 200 OK\r\nContent-Le"), Fin()}), EFI_SUCCESS,
       EFI_CONNECTION_FIN, ""},
      {"RstInTheHeaderBlock", Answer({AppData("HTTP/1.1 200 OK\r\nContent-Le"), Rst()}), EFI_SUCCESS,
       EFI_CONNECTION_RESET, ""},
      {"FinBetweenTheHeaderLines", Answer({AppData("HTTP/1.1 200 OK\r\n"), AppData("Content-Length: 10\r\n"), Fin()}),
       EFI_SUCCESS, EFI_CONNECTION_FIN, ""},
      // ---- cut inside the body ----
      {"FinInTheBody", Answer({AppData(kHead + "01234"), Fin()}), EFI_SUCCESS, EFI_CONNECTION_FIN, "01234"},
      {"RstInTheBody", Answer({AppData(kHead + "01234"), Rst()}), EFI_SUCCESS, EFI_CONNECTION_RESET, "01234"},
      {"FinInTheBodyAfterARecord", Answer({AppData(kHead), AppData("01234"), Fin()}), EFI_SUCCESS,
       EFI_CONNECTION_FIN, "01234"},
      {"FinInAChunkedBody", Answer({AppData(kChunkedHead + Chunk("01234")), Fin()}), EFI_SUCCESS, EFI_CONNECTION_FIN,
       Chunk("01234"), Limit::kNone, kChunked.size()},
      {"RstInAChunkedBody", Answer({AppData(kChunkedHead + Chunk("01234")), Rst()}), EFI_SUCCESS,
       EFI_CONNECTION_RESET, Chunk("01234"), Limit::kNone, kChunked.size()},
      {"SilenceInTheBody", Answer({AppData(kHead + "01234")}), EFI_SUCCESS, EFI_TIMEOUT, "01234", Limit::kResponse},
      // ---- record headers that are no TLS 1.0 to 1.2 record ----
      {"RecordTypeAboveApplicationData", Answer({Raw(Wire(24, 3, 3, "xxxx"))}), EFI_SUCCESS, EFI_PROTOCOL_ERROR, ""},
      {"RecordTypeBelowChangeCipherSpec", Answer({Raw(Wire(19, 3, 3, "xxxx"))}), EFI_SUCCESS, EFI_PROTOCOL_ERROR,
       ""},
      {"RecordVersionThreeZero", Answer({Raw(Wire(23, 3, 0, "xxxx"))}), EFI_SUCCESS, EFI_PROTOCOL_ERROR, ""},
      {"RecordVersionThreeFour", Answer({Raw(Wire(23, 3, 4, "xxxx"))}), EFI_SUCCESS, EFI_PROTOCOL_ERROR, ""},
      {"RecordVersionTwo", Answer({Raw(Wire(23, 2, 0, "xxxx"))}), EFI_SUCCESS, EFI_PROTOCOL_ERROR, ""},
      {"BadRecordTypeInTheBody", Answer({AppData(kHead + "01234"), Raw(Wire(99, 3, 3, "xxxx"))}), EFI_SUCCESS,
       EFI_PROTOCOL_ERROR, "01234"},
      // ---- record lengths ----
      {"RecordsOfTheLargestPlaintext", Answer({AppData(big_head), AppData(big)}), EFI_SUCCESS, EFI_SUCCESS, big},
      {"ARecordOneByteOverTheLargestPlaintext", Answer({AppData(big_head), Sealed(23, big + "b")}), EFI_SUCCESS,
       EFI_ABORTED, "", Limit::kNone, big.size()},
      {"ARecordOfTheLargestLengthFieldOfGarbage", Answer({Raw(WireOfLength(0xFFFF, 0xFFFF))}), EFI_SUCCESS,
       EFI_ABORTED, ""},
      {"ARecordOfTheLargestLengthFieldCutByFin", Answer({Raw(WireOfLength(0xFFFF, 100)), Fin()}), EFI_SUCCESS,
       EFI_CONNECTION_FIN, ""},
      {"AnEmptyApplicationDataRecordOfGarbage", Answer({Raw(WireOfLength(0, 0))}), EFI_SUCCESS, EFI_ABORTED, ""},
      // ---- header blocks ----
      {"AHeaderBlockThatNeverEnds", Answer(EndlessHeader(40, 200, kSecond / 2)), EFI_SUCCESS, EFI_TIMEOUT, "",
       Limit::kResponse},
      // Past 64 KiB the block is refused at once, not grown until the time-out.
      {"AHeaderBlockThatNeverEndsInLargeRecords", Answer(EndlessHeader(64, 16384, 0)), EFI_SUCCESS,
       EFI_PROTOCOL_ERROR, ""},
      {"AHeaderBlockTrickledPastTheTimeLimit", Answer(Trickle(kHead, kSecond)), EFI_SUCCESS, EFI_TIMEOUT, "",
       Limit::kResponse},
      {"ANulInTheHeaderBlock",
       Answer({AppData(std::string("HTTP/1.1 200 OK\r\nX-A: a\0b\r\nContent-Length: 10\r\n\r\n", 49) + kBody)}),
       EFI_SUCCESS, EFI_PROTOCOL_ERROR, ""},
      {"AStatusLineWithoutDigits", Answer({AppData("HTTP/1.1 abc OK\r\nContent-Length: 10\r\n\r\n" + kBody)}),
       EFI_SUCCESS, EFI_PROTOCOL_ERROR, ""},
      {"AStatusLineOfNothingButTheVersion", Answer({AppData("HTTP/1.1\r\nContent-Length: 10\r\n\r\n" + kBody)}),
       EFI_SUCCESS, EFI_PROTOCOL_ERROR, ""},
      // ---- one byte per record ----
      {"OneBytePerRecord", Answer(Trickle(kHead + kBody, 0)), EFI_SUCCESS, EFI_SUCCESS, kBody},
      {"OneBytePerRecordChunked", Answer(Trickle(kChunkedHead + kChunked, 0)), EFI_SUCCESS, EFI_SUCCESS, kChunked},
      // ---- Content-Length ----
      {"AContentLengthThatOverflows",
       Answer({AppData("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n" + kBody), Fin()}),
       EFI_SUCCESS, EFI_PROTOCOL_ERROR, ""},
      {"AContentLengthOfTheLargestValue",
       Answer({AppData("HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\n\r\n" + kBody), Fin()}),
       EFI_SUCCESS, EFI_CONNECTION_FIN, kBody, Limit::kNone, kUntilError},
      {"AContentLengthOfGarbage", Answer({AppData("HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n" + kBody)}),
       EFI_SUCCESS, EFI_PROTOCOL_ERROR, ""},
      {"ANegativeContentLength", Answer({AppData("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n" + kBody)}),
       EFI_SUCCESS, EFI_PROTOCOL_ERROR, ""},
      // ---- chunked framing ----
      {"AChunkSizeThatOverflows", Answer({AppData(kChunkedHead), AppData("FFFFFFFFFFFFFFFFF\r\n" + kBody)}),
       EFI_SUCCESS, EFI_INVALID_PARAMETER, "", Limit::kNone, kUntilError},
      {"AChunkSizeThatOverflowsBehindTheHeader", Answer({AppData(kChunkedHead + "FFFFFFFFFFFFFFFFF\r\n" + kBody)}),
       EFI_SUCCESS, EFI_INVALID_PARAMETER, "", Limit::kNone, kUntilError},
      {"ASpaceAfterTheChunkSize", Answer({AppData(kChunkedHead), AppData("5 \r\n01234\r\n0\r\n\r\n")}), EFI_SUCCESS,
       EFI_ABORTED, "", Limit::kNone, kUntilError},
      {"NoCrLfAfterTheChunkData", Answer({AppData(kChunkedHead), AppData("5\r\n01234XX0\r\n\r\n")}), EFI_SUCCESS,
       EFI_ABORTED, "", Limit::kNone, kUntilError},
      {"NoLfAfterTheChunkSize", Answer({AppData(kChunkedHead), AppData("5\rX01234\r\n0\r\n\r\n")}), EFI_SUCCESS,
       EFI_ABORTED, "", Limit::kNone, kUntilError},
      // ---- alerts ----
      {"AWarningAlertInTheBody", Answer({AppData(kHead + "01234"), Sealed(21, "\x01\x5a"), AppData("56789")}),
       EFI_SUCCESS, EFI_SUCCESS, kBody},
      {"AFatalAlertInTheBody", Answer({AppData(kHead + "01234"), Sealed(21, "\x02\x50")}), EFI_SUCCESS, EFI_ABORTED,
       "01234"},
      {"AFatalAlertBeforeTheHeader", Answer({Sealed(21, "\x02\x28")}), EFI_SUCCESS, EFI_ABORTED, ""},
      {"ACloseNotifyInTheBody", Answer({AppData(kHead + "01234"), Sealed(21, std::string("\x01\x00", 2)), Fin()}),
       EFI_SUCCESS, EFI_ABORTED, "01234"},
      {"ACloseNotifyBeforeTheHeader", Answer({Sealed(21, std::string("\x01\x00", 2))}), EFI_SUCCESS, EFI_ABORTED,
       ""},
      {"ACloseNotifyInTheBodyAndSilence",
       Answer({AppData(kHead + "01234"), Sealed(21, std::string("\x01\x00", 2))}), EFI_SUCCESS, EFI_ABORTED,
       "01234"},
      {"ARecordAfterCloseNotify",
       Answer({AppData(kHead + "01234"), Sealed(21, std::string("\x01\x00", 2)), AppData("56789")}), EFI_SUCCESS,
       EFI_ABORTED, "01234"},
      // ---- a response nobody asked for ----
      {.name = "ASecondResponseNobodyAskedForInTheSameRecord",
       .script = Answer({AppData(kHead + kBody + second)}),
       .request = EFI_SUCCESS,
       .outcome = EFI_SUCCESS,
       .body = kBody,
       .unasked = "second"},
      {.name = "ASecondResponseNobodyAskedForLater",
       .script = Answer({AppData(kHead + kBody), Wait(kSecond), AppData(second)}),
       .request = EFI_SUCCESS,
       .outcome = EFI_SUCCESS,
       .body = kBody,
       .unasked = "second"},
  };
}

void PrintTo(const Scenario &scenario, std::ostream *out) { *out << scenario.name; }

std::string Statuses(const std::vector<EFI_STATUS> &statuses) {
  std::string text;
  for (EFI_STATUS status : statuses) {
    text += (text.empty() ? "" : " ") + (EFI_ERROR(status) ? "E" + std::to_string(status & ~EFI_ERROR_BIT) : "0");
  }
  return text;
}

class HostileFabricTest : public ResponseTest, public ::testing::WithParamInterface<Scenario> {
 protected:
  const test::TestCertificate *Leaf(Certificate which) {
    switch (which) {
      case Certificate::kGood:
        return &leaf_;
      case Certificate::kUntrusted:
        other_root_ = std::make_unique<test::TestCertificate>(
            test::IssueCertificate(test::AuthorityProfile("Some Other Root")));
        other_leaf_ = std::make_unique<test::TestCertificate>(
            test::IssueCertificate(Profile("origin.test"), other_root_.get()));
        return other_leaf_.get();
      case Certificate::kOtherHost:
        other_leaf_ = std::make_unique<test::TestCertificate>(test::IssueCertificate(Profile("other.test", ""), &root_));
        return other_leaf_.get();
      case Certificate::kExpired: {
        test::CertificateProfile profile = Profile("origin.test");
        profile.valid_from = -std::chrono::hours(48);
        profile.valid_until = -std::chrono::hours(24);
        other_leaf_ = std::make_unique<test::TestCertificate>(test::IssueCertificate(profile, &root_));
        return other_leaf_.get();
      }
    }
    return &leaf_;
  }

  static test::CertificateProfile Profile(const std::string &name, const std::string &address = "10.0.0.2") {
    test::CertificateProfile profile = test::ServerProfile(name);
    if (!address.empty()) profile.ip_addresses = {address};
    return profile;
  }

  uint64_t Bound(Limit limit) {
    switch (limit) {
      case Limit::kNone:
        return 0;
      case Limit::kResponse:
        return kResponseTimeoutSeconds * kSecond;
      case Limit::kHandshake:
      case Limit::kConnect:
        return 60 * kSecond;
    }
    return 0;
  }

  std::unique_ptr<test::TestCertificate> other_root_;
  std::unique_ptr<test::TestCertificate> other_leaf_;
};

TEST_P(HostileFabricTest, TheCallerSeesExactlyTheStatusOfTheFault) {
  const Scenario &scenario = GetParam();
  Start({}, kResponseTimeoutSeconds);
  ASSERT_FALSE(HasFatalFailure());
  auto state = std::make_shared<HostilePeerState>();
  state->script = scenario.script;
  const host::net::LinkAddress server = ServerAddress();
  switch (scenario.listener) {
    case Listener::kAccept:
      rig().controller().Fabric()->Listen(server, ServeHostile(Leaf(scenario.certificate), state));
      break;
    case Listener::kIgnore:
      rig().controller().Fabric()->Listen(server, [](const host::net::LinkAddress &) {
        return host::net::FabricAnswer::Ignore();
      });
      break;
    case Listener::kRefuse:
      rig().controller().Fabric()->Listen(server, [](const host::net::LinkAddress &) {
        return host::net::FabricAnswer::Refuse();
      });
      break;
  }
  const host::Ticks start = firmware().clock().Now();

  CallerRequest &request = rig().NewRequest(HttpMethodGet, Url("/a"), {{"Host", "10.0.0.2"}});
  const EFI_STATUS requested = rig().Request(request);
  EXPECT_EQ(requested, scenario.request) << "E" << (requested & ~EFI_ERROR_BIT) << "; peer: " << state->failure;
  CollectedResponse got;
  std::vector<CallerRequest *> responses;
  if (!EFI_ERROR(requested) && scenario.request_sent) {
    ASSERT_TRUE(rig().PollUntil([&] { return request.signals > 0; }));
    EXPECT_EQ(request.token.Status, EFI_SUCCESS);
  }
  if (!EFI_ERROR(requested)) {
    // The header call, then body calls until the caller has what its own
    // framing says the body holds, or a call fails.
    size_t want = scenario.want;
    if (want == kByOutcome) want = EFI_ERROR(scenario.outcome) ? kUntilError : scenario.body.size();
    CallerRequest &header = rig().NewResponse(4096);
    responses.push_back(&header);
    const EFI_STATUS status = rig().Response(header);
    got.returned.push_back(status);
    got.token_statuses.push_back(header.token.Status);
    got.signals.push_back(header.signals);
    if (!EFI_ERROR(status)) {
      got.status_code = header.message.Data.Response->StatusCode;
      got.body.append(static_cast<const char *>(header.message.Body), header.message.BodyLength);
      for (int call = 0; call < 1000 && got.body.size() < want; ++call) {
        if (EFI_ERROR(BodyCall(4096, &got))) break;
      }
    }
    EXPECT_EQ(got.returned.back(), scenario.outcome)
        << "calls: " << Statuses(got.returned) << "; peer: " << state->failure;
    EXPECT_EQ(got.body, scenario.body);
    if (!EFI_ERROR(got.returned.front())) {
      EXPECT_EQ(got.status_code, scenario.status_code);
    }
    for (size_t i = 0; i < got.returned.size(); ++i) {
      SCOPED_TRACE("Response call " + std::to_string(i));
      EXPECT_EQ(got.signals[i], 1);
      EXPECT_EQ(got.token_statuses[i], got.returned[i]);
    }
    if (!scenario.unasked.empty()) {
      CallerRequest &unasked = rig().NewResponse(4096);
      responses.push_back(&unasked);
      EXPECT_EQ(rig().Response(unasked), EFI_SUCCESS);
      EXPECT_EQ(unasked.signals, 1);
      EXPECT_EQ(std::string(static_cast<const char *>(unasked.message.Body), unasked.message.BodyLength),
                scenario.unasked);
    }
  }

  const uint64_t elapsed = firmware().clock().Now() - start;
  const uint64_t bound = Bound(scenario.limit);
  EXPECT_LE(elapsed, bound + scenario.pauses + kSecond) << "virtual seconds: " << elapsed / double(kSecond);
  if (bound != 0) {
    EXPECT_GE(elapsed, bound) << "virtual seconds: " << elapsed / double(kSecond);
  }

  // Clean-up (child, driver, controller) signals nothing more.
  const int request_signals = request.signals;
  std::vector<int> response_signals;
  for (CallerRequest *call : responses) response_signals.push_back(call->signals);
  rig().ShutDown();
  if (scenario.request_sent) {
    EXPECT_EQ(request.signals, request_signals);
  } else {
    // Never sent: clean-up completes the token, once.
    EXPECT_EQ(request_signals, 0);
    EXPECT_EQ(request.statuses, std::vector<EFI_STATUS>{EFI_ABORTED});
  }
  EXPECT_EQ(request.signals, EFI_ERROR(requested) ? 0 : 1);
  for (size_t i = 0; i < responses.size(); ++i) EXPECT_EQ(responses[i]->signals, response_signals[i]);
}

// Leaving a server that stopped reading: the close_notify of the reconnect
// cannot go out, and must not hold the caller past the handshake's time;
// an instance configured afresh then reaches the new server.
class HostileReconnectTest : public ResponseTest {};

TEST_F(HostileReconnectTest, TheCloseNotifyToAServerThatStoppedReadingEndsInTime) {
  Start({}, kResponseTimeoutSeconds);
  ASSERT_FALSE(HasFatalFailure());
  auto stalled = std::make_shared<HostilePeerState>();
  stalled->script = Answer({AppData(kHead + kBody)});
  stalled->script.reading = HostileScript::Reading::kNotAfterFirstRequest;
  rig().controller().Fabric()->Listen(ServerAddress(), ServeHostile(&leaf_, stalled));
  const host::net::LinkAddress other = host::net::LinkAddress::V4(10, 0, 0, 3, 443);
  rig().controller().Fabric()->Listen(other, ServeResponses({.certificate = &leaf_}, peer_));
  peer_->answer = [](size_t, const std::string &) { return Reply{{Data(kHead + kBody)}}; };
  // The other server's certificate names 10.0.0.2; the host check is not the point here.
  firmware().pcd().Set8(gPlatformPcdTokenSpaceGuid, PcdTlsNoHostVerify, 1);

  CallerRequest &first = Send(HttpMethodGet, "/a");
  ASSERT_EQ(first.token.Status, EFI_SUCCESS);
  CollectedResponse got = Collect(HttpMethodGet, 4096);
  EXPECT_EQ(got.body, kBody);

  const host::Ticks start = firmware().clock().Now();
  CallerRequest &second = rig().NewRequest(HttpMethodGet, "https://10.0.0.3/b", {{"Host", "10.0.0.3"}});
  EXPECT_EQ(rig().Request(second), EFI_TIMEOUT);
  const uint64_t elapsed = firmware().clock().Now() - start;
  EXPECT_GE(elapsed, 60 * kSecond);
  EXPECT_LE(elapsed, 61 * kSecond);
  EXPECT_EQ(second.signals, 0);

  ASSERT_EQ(rig().Unconfigure(), EFI_SUCCESS);
  ASSERT_EQ(rig().Reconfigure(), EFI_SUCCESS);
  CallerRequest &third = rig().NewRequest(HttpMethodGet, "https://10.0.0.3/c", {{"Host", "10.0.0.3"}});
  ASSERT_EQ(rig().Request(third), EFI_SUCCESS) << host::TlsLastFailure(firmware());
  ASSERT_TRUE(rig().PollUntil([&] { return third.signals > 0; }));
  got = Collect(HttpMethodGet, 4096);
  EXPECT_EQ(got.body, kBody);
  EXPECT_EQ(peer_->requests.size(), 1u);
  rig().ShutDown();
  EXPECT_EQ(second.signals, 0);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, HostileFabricTest, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<Scenario> &info) { return info.param.name; });

}  // namespace
}  // namespace tessaro::testing
