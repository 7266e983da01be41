#include "check.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>

#include "check_advice.h"
#include "check_probes.h"
#include "check_report.h"
#include "ciphers.h"
#include "exchange.h"
#include "fetch.h"
#include "host/firmware.h"
#include "host/net/host_table.h"
#include "host/net/network_controller.h"
#include "host/tls/tls_service.h"
#include "output.h"
#include "platform.h"
#include "redirect.h"
#include "request_plan.h"
#include "status_text.h"

namespace tessaro::fetch {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool IsHttpsUrl(const std::string &url) { return url.size() >= 8 && SameText(url.substr(0, 8), "https://"); }

std::string FieldValue(const Fields &fields, std::string_view name) {
  for (const auto &[n, v] : fields) {
    if (SameText(n, name)) return v;
  }
  return "";
}

void Pass(StageOutcome &outcome, double seconds = 0) {
  outcome.result = StageResult::kOk;
  outcome.seconds = seconds;
}

void Fail(StageOutcome &outcome, std::string error, std::string advice, int exit_code) {
  outcome.result = StageResult::kFail;
  outcome.error = std::move(error);
  outcome.advice = std::move(advice);
  outcome.exit_code = exit_code;
}

// The failure line of a fetch, without the program's name: the same words a
// fetch of the URL would end with.
Failure Described(const FailureFacts &facts) {
  Failure failure = DescribeFailure(facts);
  static constexpr std::string_view kPrefix = "tessaro-fetch: ";
  if (failure.line.rfind(kPrefix, 0) == 0) failure.line.erase(0, kPrefix.size());
  return failure;
}

// The path of a URL, for messages: from the first '/' after the authority.
std::string PathOf(const std::string &url) {
  const std::size_t authority = url.find("//");
  const std::size_t slash = url.find('/', authority == std::string::npos ? 0 : authority + 2);
  return slash == std::string::npos ? "/" : url.substr(slash);
}

// The platform, the client and the exchanges of one check. The session owns
// the exchanges and their sinks, so that the driver's child goes first (it
// ends what the driver still holds of their tokens), then the token events,
// then the exchanges and the client: the order a fetch takes them down in.
struct Session {
  explicit Session(const PlatformSettings &settings) : platform(settings) {}
  ~Session() {
    platform.DestroyChild();
    for (auto &ex : exchanges) {
      if (ex->request_token.Event != nullptr) platform.boot_services()->CloseEvent(ex->request_token.Event);
      ex->request_token.Event = nullptr;
    }
    exchanges.clear();
    client.reset();
  }
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // A new exchange and the digest its body goes to, both the session's.
  Exchange &NewExchange(DigestSink *&sink) {
    sinks.push_back(std::make_unique<DigestSink>());
    sink = sinks.back().get();
    exchanges.push_back(std::make_unique<Exchange>());
    return *exchanges.back();
  }

  Platform platform;
  std::unique_ptr<HttpClient> client;
  std::vector<std::unique_ptr<DigestSink>> sinks;
  std::vector<std::unique_ptr<Exchange>> exchanges;
};

HttpClient::Settings ClientSettings(const FetchOptions &options) {
  HttpClient::Settings settings;
  settings.verbose = options.verbose;
  settings.timeout_seconds = options.timeout_seconds;
  return settings;
}

// The request of a check: GET (HEAD with --check-head) with the fields a
// fetch sends. Credentials the user gave stay with the URL given, as a fetch
// with -L keeps them: a hop to another server goes without.
void PrepareExchange(Exchange &ex, const FetchOptions &options, const std::string &url, const UrlParts &parts,
                     bool head, BodySink *sink, bool credentials) {
  ex.url = url;
  ex.parts = parts;
  ex.method = head ? HttpMethodHead : HttpMethodGet;
  ex.method_name = head ? "HEAD" : "GET";
  ex.fields = RequestFields(options, parts.host_field, false);
  if (!credentials) {
    std::erase_if(ex.fields, [](const auto &field) {
      return SameText(field.first, "Authorization") || SameText(field.first, "Cookie");
    });
  }
  ex.sink = sink;
  ex.write_header = false;
  ex.write_body = !head;
  ex.show_progress = false;
}

// ---- name ----

std::string Normalised(std::string name) {
  for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

bool CheckName(Platform &platform, const PlatformSettings &settings, const UrlParts &parts, NameStage &name) {
  name.host = parts.bare_host;
  name.ip_version = settings.ipv6 ? 6 : 4;
  if (parts.host_is_literal) {
    name.source = "address literal";
    name.addresses = {parts.bare_host};
    Pass(name.outcome);
    return true;
  }
  if (!platform.controller().Hosts().Find(Normalised(parts.bare_host), settings.ipv6).empty()) {
    name.source = "host table";
  } else if (!settings.dns_servers.empty()) {
    name.source = "DNS server";
    for (const DnsServer &server : settings.dns_servers) {
      std::string text = server.ipv6 && server.port != 0 ? "[" + server.address + "]" : server.address;
      if (server.port != 0) text += ":" + std::to_string(server.port);
      name.servers.push_back(text);
    }
  } else {
    name.source = "system resolver";
  }
  const Clock::time_point start = Clock::now();
  const EFI_STATUS status = LookUpAddresses(platform, parts.bare_host, settings.ipv6, name.addresses);
  const double seconds = SecondsSince(start);
  if (EFI_ERROR(status) || name.addresses.empty()) {
    const EFI_STATUS shown = EFI_ERROR(status) ? status : EFI_NOT_FOUND;
    name.outcome.seconds = seconds;
    Fail(name.outcome, "could not resolve " + parts.bare_host + ": " + EfiStatusName(shown),
         NameAdvice(parts.bare_host, settings.ipv6, name.source, shown), 6);
    return false;
  }
  Pass(name.outcome, seconds);
  return true;
}

// ---- connect ----

bool CheckConnect(Platform &platform, const FetchOptions &options, const PlatformSettings &settings,
                  const UrlParts &parts, const NameStage &name, ConnectStage &connect) {
  connect.address = name.addresses.front();
  connect.port = parts.port;
  const Clock::time_point start = Clock::now();
  const EFI_STATUS status =
      ProbeConnect(platform, connect.address, connect.port, settings.ipv6, options.timeout_seconds);
  const double seconds = SecondsSince(start);
  if (EFI_ERROR(status)) {
    connect.outcome.seconds = seconds;
    Fail(connect.outcome, "could not connect: " + EfiStatusName(status),
         ConnectAdvice(connect.address, connect.port, settings.ipv6, status), status == EFI_TIMEOUT ? 28 : 7);
    return false;
  }
  Pass(connect.outcome, seconds);
  return true;
}

// ---- tls ----

// What the driver's Request left known about the session, failed or not.
void NoteTls(Platform &platform, HttpClient &client, const FetchOptions &options, const UrlParts &parts,
             bool handshake_done, TlsStage &tls) {
  tls.version = handshake_done ? client.tls_version() : "";
  tls.suite = handshake_done ? client.tls_cipher() : "";
  for (const std::string &line : client.console_lines()) {
    if (line.find("CA Certificate is selected") != std::string::npos) tls.ca_source = line;
  }
  tls.verified_name = parts.bare_host;
  tls.certificate_error = host::TlsLastVerifyError(platform.firmware());
  const host::TlsCertificateAtFault fault = host::TlsLastCertificateAtFault(platform.firmware());
  if (!tls.certificate_error.empty()) {
    tls.subject = fault.subject;
    tls.issuer = fault.issuer;
    tls.depth = fault.depth;
  }
  const bool name_error =
      tls.certificate_error == "hostname mismatch" || tls.certificate_error == "IP address mismatch";
  const bool reached = handshake_done || !tls.certificate_error.empty();
  if (options.insecure) {
    tls.certificate = reached ? "not verified" : "not reached";
    tls.host_name = reached ? "not verified" : "not reached";
  } else if (!reached) {
    tls.certificate = "not reached";
    tls.host_name = "not reached";
  } else if (name_error) {
    // OpenSSL checks the name once the chain is built and trusted.
    tls.certificate = "trusted";
    tls.host_name = "mismatch";
  } else if (!tls.certificate_error.empty()) {
    tls.certificate = "not trusted";
    tls.host_name = "not reached";
  } else {
    tls.certificate = "trusted";
    tls.host_name = options.no_verify_host ? "not verified" : "matches";
  }
}

// Where a failed Request belongs, by the exit code a fetch gives it: the
// driver's look-up, its connection, or the TLS set-up and handshake (which
// also covers the request's own send, done in the same call).
void FailRequest(HopCheck &hop, const FailureFacts &facts, const FetchOptions &options) {
  const Failure failure = Described(facts);
  switch (failure.exit_code) {
    case 6:
      Fail(hop.name.outcome, failure.line,
           NameAdvice(hop.name.host, hop.name.ip_version == 6, hop.name.source, facts.status), 6);
      return;
    case 7:
      Fail(hop.connect.outcome, failure.line,
           ConnectAdvice(hop.connect.address, hop.connect.port, hop.name.ip_version == 6, facts.status), 7);
      return;
    case 1:
    case 2:
    case 3:
      Fail(hop.url_outcome, failure.line, "the driver refuses this URL: fix it", failure.exit_code);
      return;
    default:
      break;
  }
  TlsStage &tls = hop.tls;
  std::string advice;
  if (facts.no_ca_enrolled && facts.status == EFI_NOT_FOUND && facts.tls_failure.empty()) {
    advice = "enroll the CA that issued the server's certificate in TlsCaCertificate (--cacert or --ca-siglist)";
  } else if (!tls.certificate_error.empty() && !options.insecure) {
    advice = CertificateAdvice(tls.certificate_error, tls.subject, tls.issuer, tls.depth, tls.verified_name);
  } else if (facts.status == EFI_TIMEOUT) {
    advice = "the server did not finish the TLS handshake within " + std::to_string(options.timeout_seconds) +
             " s: check that it speaks TLS on this port";
  } else {
    // The cipher probes, when any, sharpen this once they have run.
    advice = HandshakeAdvice(facts.tls_failure, false, 0);
  }
  Fail(tls.outcome, failure.line, advice, failure.exit_code);
}

// One handshake with only `suite` in "HttpTlsCipherList", on a platform of
// its own: the variable is read when the driver sets its session up.
CipherProbe ProbeSuite(const FetchOptions &options, PlatformSettings settings, const std::string &url,
                       const std::string &suite) {
  CipherProbe probe;
  std::optional<EFI_TLS_CIPHER> cipher = CipherByName(suite);
  probe.suite = cipher ? CipherName(*cipher) : suite;
  std::string unknown;
  if (!BuildCipherList({suite}, settings.cipher_variable, unknown)) {
    probe.detail = "not a suite this OpenSSL knows";
    return probe;
  }
  Session session(settings);
  std::string step;
  EFI_STATUS status = session.platform.Boot(step);
  UrlParts parts;
  if (!EFI_ERROR(status)) status = InspectUrl(url, parts);
  if (EFI_ERROR(status)) {
    probe.detail = "platform set-up failed: " + EfiStatusName(status);
    return probe;
  }
  session.client = std::make_unique<HttpClient>(session.platform, ClientSettings(options));
  DigestSink *sink = nullptr;
  Exchange &ex = session.NewExchange(sink);
  PrepareExchange(ex, options, url, parts, true, sink, false);
  std::optional<FailureFacts> facts = session.client->Start(ex);
  // A certificate verdict means the server took the suite and sent its
  // certificate: the suite is accepted, whatever the chain is worth.
  probe.accepted = !facts || !host::TlsLastVerifyError(session.platform.firmware()).empty();
  if (!facts) facts = session.client->AwaitSent(ex);
  if (!facts) session.client->Receive(ex);
  if (!probe.accepted) {
    const std::string failure = host::TlsLastFailure(session.platform.firmware());
    probe.detail = !failure.empty() ? failure : Described(*facts).line;
  }
  return probe;
}

// ---- http and body ----

void NoteResponse(const Exchange &ex, HttpStage &http) {
  const unsigned number = StatusNumber(ex);
  if (number != 0) {
    http.status = number;
    http.reason = ReasonPhrase(number);
  }
  // The framing the driver read the body by; for HEAD, the one its header
  // announces for the GET (a final "chunked" coding, else a length, else the
  // close).
  std::string coding = FieldValue(ex.response_fields, "Transfer-Encoding");
  for (char &c : coding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.pop_back();
  const std::size_t last = coding.find_last_of(", \t");
  const bool final_chunked = coding.substr(last == std::string::npos ? 0 : last + 1) == "chunked";
  const std::string length = FieldValue(ex.response_fields, "Content-Length");
  if (number == 204 || number == 304 || (number >= 100 && number < 200)) {
    http.framing = "none";
  } else if (ex.method == HttpMethodHead) {
    http.framing = final_chunked ? "chunked" : !coding.empty() || length.empty() ? "to the close" : "Content-Length";
    char *end = nullptr;
    const unsigned long long value = std::strtoull(length.c_str(), &end, 10);
    if (http.framing == "Content-Length" && end != length.c_str()) http.content_length = value;
  } else if (ex.chunked) {
    http.framing = "chunked";
  } else if (ex.content_length) {
    http.framing = "Content-Length";
    http.content_length = ex.content_length;
  } else {
    http.framing = "to the close";
  }
  // The target as the next request would go to it, resolved against this URL.
  const std::string location = FieldValue(ex.response_fields, "Location");
  if (number >= 300 && number < 400 && !location.empty()) http.location = ResolveReference(ex.url, location);
}

constexpr const char *kToTheCloseCut =
    "the body runs to the close and the connection ended without close_notify: a cut body cannot be told from a "
    "whole one, send Content-Length or chunked coding";

// A response that arrived but failed on its way, by the step that failed.
void FailReceive(HopCheck &hop, const Exchange &ex, const FailureFacts &facts, const FetchOptions &options) {
  const Failure failure = Described(facts);
  const std::string timeout = std::to_string(options.timeout_seconds) + " s";
  switch (facts.step) {
    case Step::kSend:
      Fail(hop.http.outcome, failure.line,
           "the request could not be sent: the server closed or reset the connection before reading it",
           failure.exit_code);
      return;
    case Step::kResponseHeader:
      Fail(hop.http.outcome, failure.line,
           facts.status == EFI_TIMEOUT ? "the server sent no response header within " + timeout +
                                             ": check what keeps it (a proxy, a slow back end)"
                                       : "the server ended the connection instead of answering: see its error log",
           failure.exit_code);
      return;
    case Step::kFraming:
      if (facts.detail == "response framing") {
        // The header itself frames the body in no way a reader can trust
        // (Content-Length values that differ or are not numbers...).
        Fail(hop.http.outcome, failure.line,
             "the response's Content-Length or Transfer-Encoding is malformed: fix the server or its proxy",
             failure.exit_code);
        return;
      }
      Fail(hop.body.outcome, failure.line,
           hop.http.framing == "to the close" ? kToTheCloseCut
                                              : "the body's chunked coding is malformed: fix the server or its proxy",
           failure.exit_code);
      return;
    default: {
      std::string arrived = std::to_string(ex.body_bytes) + " body bytes";
      if (ex.content_length) arrived = std::to_string(ex.body_bytes) + " of " + std::to_string(*ex.content_length);
      Fail(hop.body.outcome, failure.line,
           facts.status == EFI_TIMEOUT ? "the body stalled for " + timeout + " after " + arrived +
                                             ": check the server's send time-outs"
           : hop.http.framing == "to the close"
               ? std::string(kToTheCloseCut)
               : "the connection ended after " + arrived + ": the server or a proxy cuts the transfer short",
           failure.exit_code);
      return;
    }
  }
}

// A second request on the same instance: the same TLS client random after
// it means the same connection carried it.
void CheckKeepAlive(Session &session, const FetchOptions &options, const Exchange &first, HttpStage &http) {
  const std::string before = DriverTlsClientRandom(session.platform);
  DigestSink *sink = nullptr;
  Exchange &second = session.NewExchange(sink);
  PrepareExchange(second, options, first.url, first.parts, true, sink, true);
  second.fields = first.fields;
  std::optional<FailureFacts> facts = session.client->Start(second);
  if (!facts) facts = session.client->AwaitSent(second);
  if (!facts) facts = session.client->Receive(second);
  const std::string after = DriverTlsClientRandom(session.platform);
  const std::string closes =
      http.framing == "to the close"
          ? "send Content-Length or chunked coding: a body that runs to the close ends the connection, so each file "
            "costs a handshake"
          : "the server closes after every response: each file costs a handshake";
  if (facts) {
    http.keeps_connection = false;
    const Failure failure = Described(*facts);
    http.connection = "a second request on the connection failed";
    Fail(http.outcome, "a second request failed: " + failure.line, closes, failure.exit_code);
  } else if (before.empty() || after != before) {
    http.keeps_connection = false;
    http.connection = "a second request needed a new connection";
    Fail(http.outcome, "the server did not keep the connection", closes, 56);
  } else {
    http.keeps_connection = true;
    http.connection = "keeps the connection for a second request";
  }
}

// ---- one hop ----

// `first_url` is the URL of the command line; `url` differs from it on the
// hops of a redirect.
HopCheck CheckHop(const FetchOptions &options, PlatformSettings settings, const std::string &url,
                  const std::string &first_url, bool ipv6) {
  HopCheck hop;
  hop.url = url;
  const bool head = options.check_head || options.head;
  hop.http.method = head ? "HEAD" : "GET";
  hop.body.head_only = head;
  settings.ipv6 = ipv6;
  hop.name.ip_version = settings.ipv6 ? 6 : 4;
  {
    Session session(settings);
    std::string step;
    EFI_STATUS status = session.platform.Boot(step);
    if (EFI_ERROR(status)) {
      Fail(hop.url_outcome, "platform set-up failed: " + step + ": " + EfiStatusName(status),
           "the emulated platform did not start: see -v", 2);
      return hop;
    }
    UrlParts parts;
    if (!IsHttpsUrl(url)) {
      Fail(hop.url_outcome, "not an https URL",
           url == first_url ? "the driver fetches only https:// URLs: serve the file over HTTPS"
                            : "the redirect leaves HTTPS, which the driver does not follow: redirect to https://",
           1);
      return hop;
    }
    status = InspectUrl(url, parts);
    if (EFI_ERROR(status)) {
      Fail(hop.url_outcome, "malformed URL: " + EfiStatusName(status), "the driver cannot read this URL: fix it", 3);
      return hop;
    }
    if (parts.host_is_literal && parts.host_is_ipv6 != settings.ipv6) {
      Fail(hop.url_outcome, parts.host_is_ipv6 ? "an IPv6 address with -4" : "an IPv4 address with -6",
           "drop -4/-6 or use an address of that family", 3);
      return hop;
    }
    if (!CheckName(session.platform, settings, parts, hop.name)) return hop;
    if (!CheckConnect(session.platform, options, settings, parts, hop.name, hop.connect)) return hop;

    session.client = std::make_unique<HttpClient>(session.platform, ClientSettings(options));
    HttpClient &client = *session.client;
    DigestSink *digest = nullptr;
    Exchange &ex = session.NewExchange(digest);
    PrepareExchange(ex, options, url, parts, head, digest, SameOrigin(first_url, url));

    std::optional<FailureFacts> facts = client.Start(ex);
    NoteTls(session.platform, client, options, parts, !facts, hop.tls);
    hop.tls.outcome.seconds = ex.request_seconds;
    std::uint16_t port = 0;
    const std::string connected = DriverRemoteAddress(session.platform, settings.ipv6, port);
    if (!connected.empty()) {
      hop.connect.address = connected;
      hop.connect.port = port;
    }
    if (facts) {
      FailRequest(hop, *facts, options);
    } else {
      Pass(hop.tls.outcome, ex.request_seconds);
      facts = client.AwaitSent(ex);
      if (!facts) facts = client.Receive(ex);
      if (ex.request_signalled && !EFI_ERROR(ex.request_token.Status)) NoteResponse(ex, hop.http);
      hop.http.outcome.seconds = ex.sent_seconds + ex.header_seconds;
      if (facts) {
        FailReceive(hop, ex, *facts, options);
      } else {
        digest->Finish();
        hop.body.bytes = ex.body_bytes;
        if (!head) hop.body.sha256 = digest->hex();
        hop.body.bytes_per_second =
            ex.body_seconds > 0 ? static_cast<double>(ex.body_bytes) / ex.body_seconds : 0;
        Pass(hop.body.outcome, ex.body_seconds);
        const unsigned number = hop.http.status.value_or(0);
        if (number < 200 || number >= 300) {
          if (!options.location || !IsFollowedRedirect(number) || !hop.http.location) {
            Fail(hop.http.outcome, "not a 2xx answer",
                 StatusAdvice(number, hop.http.reason, PathOf(url), hop.http.location.value_or("")), 22);
          }
        }
        if (hop.http.outcome.result != StageResult::kFail) {
          Pass(hop.http.outcome, hop.http.outcome.seconds);
          CheckKeepAlive(session, options, ex, hop.http);
        }
      }
    }
  }
  // The suites one by one, each on a platform of its own, once this hop's
  // platform is down (one firmware at a time).
  if (!options.ciphers.empty() && hop.tls.outcome.result != StageResult::kSkipped) {
    std::size_t accepted = 0;
    for (const std::string &suite : options.ciphers) {
      hop.tls.ciphers.push_back(ProbeSuite(options, settings, url, suite));
      if (hop.tls.ciphers.back().accepted) ++accepted;
    }
    if (hop.tls.outcome.result == StageResult::kFail && hop.tls.certificate_error.empty() && accepted == 0) {
      hop.tls.outcome.advice = HandshakeAdvice("", true, 0);
    }
  }
  return hop;
}

// One hop over the IP version a fetch takes: -4 or -6, else the family of
// an address literal, else IPv4 and, when the name has no IPv4 address or
// none that connects, IPv6 as a fetch then tries it.
HopCheck CheckHopOverEitherFamily(const FetchOptions &options, const PlatformSettings &settings,
                                  const std::string &url, const std::string &first_url) {
  const bool ipv6 = options.ip_version == IpVersion::kIpv6 ||
                    (options.ip_version == IpVersion::kAuto && HasIpv6Literal(url));
  HopCheck hop = CheckHop(options, settings, url, first_url, ipv6);
  const bool name_failed = hop.name.outcome.result == StageResult::kFail;
  const bool connect_failed = hop.connect.outcome.result == StageResult::kFail;
  if (options.ip_version != IpVersion::kAuto || ipv6 || hop.name.source == "address literal" ||
      (!name_failed && !connect_failed)) {
    return hop;
  }
  HopCheck other = CheckHop(options, settings, url, first_url, true);
  // The attempt that got further is the one the firmware's caller would meet.
  const bool further = other.name.outcome.result == StageResult::kOk &&
                       (name_failed || other.connect.outcome.result == StageResult::kOk);
  return further ? other : hop;
}

// The URL and, with -L, every redirect after it, each checked as a URL of
// its own, as far as the first hop that fails.
UrlCheck CheckUrl(const FetchOptions &options, const PlatformSettings &settings, const std::string &url) {
  UrlCheck check;
  check.url = url;
  std::string current = url;
  for (long long followed = 0;; ++followed) {
    check.hops.push_back(CheckHopOverEitherFamily(options, settings, current, url));
    HttpStage &http = check.hops.back().http;
    if (!options.location || http.outcome.result != StageResult::kOk || !http.location) break;
    if (options.max_redirs >= 0 && followed >= options.max_redirs) {
      Fail(http.outcome, "more than " + std::to_string(options.max_redirs) + " redirects (--max-redirs)",
           "the redirects do not end: point the URL at the file itself", 47);
      break;
    }
    current = http.location->substr(0, http.location->find('#'));
  }
  check.verdict = JudgeUrl(check);
  return check;
}

}  // namespace

int RunCheck(const FetchOptions &options) {
  PlatformSettings settings;
  if (std::optional<Failure> failure = PlanPlatform(options, settings)) return Report(*failure);
  std::vector<UrlCheck> checks;
  int exit_code = 0;
  for (const std::string &url : options.urls) {
    UrlCheck check = CheckUrl(options, settings, url);
    if (!check.verdict.ok && exit_code == 0) exit_code = check.verdict.exit_code;
    if (!options.json) {
      std::fputs(RenderCheckText({check}).c_str(), stdout);
      if (&url != &options.urls.back()) std::fputs("\n", stdout);
      std::fflush(stdout);
    }
    checks.push_back(std::move(check));
  }
  if (options.json) std::fputs(RenderCheckJson(checks, exit_code).c_str(), stdout);
  std::fflush(stdout);
  return exit_code;
}

}  // namespace tessaro::fetch
