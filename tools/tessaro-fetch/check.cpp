#include "check.h"

#include <cstdio>
#include <memory>

#include "check_advice.h"
#include "check_probes.h"
#include "check_report.h"
#include "check_session.h"
#include "check_stages.h"
#include "fetch.h"
#include "redirect.h"
#include "status_text.h"
#include "url_parts.h"

namespace tessaro::fetch {

namespace {

using namespace checking;

// ---- one hop ----

// The driver's own run of one URL, as a fetch makes it: Request (its
// look-up, connection and handshake), the response and its body, then a
// second request on the same instance.
void ThroughTheDriver(Session &session, const FetchOptions &options, const std::string &url,
                      const std::string &first_url, const UrlParts &parts, bool head, HopCheck &hop) {
  session.client = std::make_unique<HttpClient>(session.platform, ClientSettings(options));
  HttpClient &client = *session.client;
  DigestSink *digest = nullptr;
  Exchange &ex = session.NewExchange(digest);
  PrepareExchange(ex, options, url, parts, head, digest, SameOrigin(first_url, url));

  std::optional<FailureFacts> facts = client.Start(ex);
  NoteTls(session.platform, client, options, parts, !facts, hop.tls);
  hop.tls.outcome.seconds = ex.request_seconds;
  std::uint16_t port = 0;
  const std::string connected = DriverRemoteAddress(session.platform, session.platform.ipv6(), port);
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
    // Status and framing only of a response whose header arrived.
    if (!facts || (facts->step != Step::kSend && facts->step != Step::kResponseHeader)) NoteResponse(ex, hop.http);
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

    ThroughTheDriver(session, options, url, first_url, parts, head, hop);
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
  // A platform that does not start (a driver image LoadImage refuses, under
  // Secure Boot or not) answers no URL: that ends the run as it ends a fetch.
  CheckPlatform platform;
  platform.secure_boot = settings.secure_boot;
  {
    Platform probe(settings);
    std::string step;
    const EFI_STATUS status = probe.Boot(step);
    if (EFI_ERROR(status)) return Report(DescribeFailure({Step::kSetup, status, step, probe.driver_refusal()}));
    platform.driver = probe.driver_path();
  }
  if (!options.json) std::fputs(RenderCheckPlatformText(platform).c_str(), stdout);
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
  if (options.json) std::fputs(RenderCheckJson(checks, platform, exit_code).c_str(), stdout);
  std::fflush(stdout);
  return exit_code;
}
}  // namespace tessaro::fetch
