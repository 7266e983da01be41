/*
 * Runs the stages of one hop and writes each finding into that stage's record. CheckName fills the
 * address list that CheckConnect takes its target from. NoteTls has to run before FailRequest,
 * which picks its advice from the certificate error recorded there, and NoteResponse has to run
 * before FailReceive and CheckKeepAlive, which word theirs by the framing it stored. ProbeSuite
 * stands apart and builds a session of its own for one suite. A failed stage ends up with an error
 * line, advice and an exit code.
 */
#include "check_stages.h"

#include <cctype>
#include <cstdlib>
#include <memory>

#include "check_advice.h"
#include "check_probes.h"
#include "ciphers.h"
#include "host/firmware.h"
#include "host/net/host_table.h"
#include "host/net/network_controller.h"
#include "host/tls/tls_service.h"
#include "redirect.h"
#include "status_text.h"

namespace tessaro::fetch::checking {

// ---- name ----

namespace {

// Brings a host name into one form for the host table search: "Example.COM." becomes
// "example.com". Only a single trailing dot is removed.
std::string Normalised(std::string name) {
  for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

}  // namespace

bool CheckName(Platform &platform, const PlatformSettings &settings, const UrlParts &parts, NameStage &name) {
  name.host = parts.bare_host;
  name.ip_version = settings.ipv6 ? 6 : 4;
  // A literal needs no look-up, so the stage passes with the literal as its one address and a time
  // of zero.
  if (parts.host_is_literal) {
    name.source = "address literal";
    name.addresses = {parts.bare_host};
    Pass(name.outcome);
    return true;
  }
  // Where the DNS child of this IP version looks, in its order: the host
  // table, the servers of the IP configuration of its family, the host's
  // resolver configuration.
  std::vector<std::string> servers;
  for (const DnsServer &server : settings.dns_servers) {
    if (server.ipv6 != settings.ipv6) continue;
    // Brackets keep an IPv6 address apart from its port: "::1" with port 5353 reads "[::1]:5353".
    // Port 0 stands for no port given, and the address then stays bare.
    std::string text = server.ipv6 && server.port != 0 ? "[" + server.address + "]" : server.address;
    if (server.port != 0) text += ":" + std::to_string(server.port);
    servers.push_back(text);
  }
  // The source is worked out from the configuration and not reported by the look-up itself, so the
  // order of these tests has to match the order the look-up follows.
  if (!platform.controller().Hosts().Find(Normalised(parts.bare_host), settings.ipv6).empty()) {
    name.source = "host table";
  } else if (!servers.empty()) {
    name.source = "DNS server";
    name.servers = servers;
  } else {
    name.source = "system resolver";
  }
  const Clock::time_point start = Clock::now();
  const EFI_STATUS status = LookUpAddresses(platform, parts.bare_host, settings.ipv6, name.addresses);
  const double seconds = SecondsSince(start);
  if (EFI_ERROR(status) || name.addresses.empty()) {
    // A look-up that succeeds with an empty list is shown as EFI_NOT_FOUND, which keeps a success
    // status out of the error and the advice.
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
  // front() needs a non-empty list, which holds once CheckName has returned true. Further
  // addresses are not tried here.
  connect.address = name.addresses.front();
  connect.port = parts.port;
  const Clock::time_point start = Clock::now();
  const EFI_STATUS status =
      ProbeConnect(platform, connect.address, connect.port, settings.ipv6, options.timeout_seconds);
  const double seconds = SecondsSince(start);
  if (EFI_ERROR(status)) {
    connect.outcome.seconds = seconds;
    // A time-out exits with 28 and any other connection error with 7.
    Fail(connect.outcome, "could not connect: " + EfiStatusName(status),
         ConnectAdvice(connect.address, connect.port, settings.ipv6, status), status == EFI_TIMEOUT ? 28 : 7);
    return false;
  }
  Pass(connect.outcome, seconds);
  return true;
}

// ---- tls ----

void NoteTls(Platform &platform, HttpClient &client, const FetchOptions &options, const UrlParts &parts,
             bool handshake_done, TlsStage &tls) {
  // Without a finished handshake both stay empty, and the text report then leaves them out.
  tls.version = handshake_done ? client.tls_version() : "";
  tls.suite = handshake_done ? client.tls_cipher() : "";
  // When several console lines match, the last one wins; when none does, ca_source keeps the value
  // it had.
  for (const std::string &line : client.console_lines()) {
    if (line.find("CA Certificate is selected") != std::string::npos) tls.ca_source = line;
  }
  tls.verified_name = parts.bare_host;
  tls.certificate_error = host::TlsLastVerifyError(platform.firmware());
  const host::TlsCertificateAtFault fault = host::TlsLastCertificateAtFault(platform.firmware());
  // The certificate at fault is copied only along with an error, so subject, issuer and depth keep
  // their earlier values when verification reported nothing.
  if (!tls.certificate_error.empty()) {
    tls.subject = fault.subject;
    tls.issuer = fault.issuer;
    tls.depth = fault.depth;
  }
  const bool name_error =
      tls.certificate_error == "hostname mismatch" || tls.certificate_error == "IP address mismatch";
  // A verification error proves that the server's certificate arrived, even when the handshake did
  // not finish.
  const bool reached = handshake_done || !tls.certificate_error.empty();
  // This test comes first, so with insecure set a recorded certificate error changes neither
  // verdict: once a certificate was reached, both read "not verified".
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
    // The name and connect stages may already stand as passed from their own probes. Fail then
    // overwrites the result when the driver fails at the same point, and the time measured earlier
    // remains.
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
  // The branches go from the most specific evidence to the least. A time-out is blamed only when
  // no missing CA, no certificate error that counts and no cut handshake explains the failure, and
  // the general handshake advice comes last.
  if (facts.no_ca_enrolled && facts.status == EFI_NOT_FOUND && facts.tls_failure.empty()) {
    advice = "enroll the CA that issued the server's certificate in TlsCaCertificate (--cacert or --ca-siglist)";
  } else if (!tls.certificate_error.empty() && !options.insecure) {
    advice = CertificateAdvice(tls.certificate_error, tls.subject, tls.issuer, tls.depth, tls.verified_name);
  } else if (facts.handshake_cut) {
    advice = "the server closed the connection during the TLS handshake: give it TLS 1.2 or 1.3 and a suite the "
             "driver offers";
  } else if (facts.status == EFI_TIMEOUT) {
    advice = "the server did not finish the TLS handshake within " + std::to_string(options.timeout_seconds) +
             " s: check that it speaks TLS on this port";
  } else {
    // The cipher probes, when any, sharpen this once they have run.
    advice = HandshakeAdvice(facts.tls_failure, false, 0);
  }
  Fail(tls.outcome, failure.line, advice, failure.exit_code);
}

CipherProbe ProbeSuite(const FetchOptions &options, PlatformSettings settings, const std::string &url,
                       const std::string &suite) {
  CipherProbe probe;
  std::optional<EFI_TLS_CIPHER> cipher = CipherByName(suite);
  // Shows the catalogue's spelling of the suite, so a request for "0x1301" is reported as
  // TLS_AES_128_GCM_SHA256 if OpenSSL lists it, and otherwise as the hex code.
  probe.suite = cipher ? CipherName(*cipher) : suite;
  std::string unknown;
  // settings is a by-value copy, so the one-suite list replaces the configured cipher list for
  // this probe alone.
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
  // HEAD spares the probe a body, and the user's credentials stay out of it because only the
  // handshake is being judged.
  PrepareExchange(ex, options, url, parts, true, sink, false);
  std::optional<FailureFacts> facts = session.client->Start(ex);
  // A certificate verdict means the server took the suite and sent its
  // certificate: the suite is accepted, whatever the chain is worth.
  probe.accepted = !facts || !host::TlsLastVerifyError(session.platform.firmware()).empty();
  // The verdict is settled by now. These two steps merely carry the request through, and a failure
  // in them does not turn an accepted suite into a refused one.
  if (!facts) facts = session.client->AwaitSent(ex);
  if (!facts) session.client->Receive(ex);
  // A suite that was not accepted implies that Start returned facts, so dereferencing them below
  // is valid. The TLS library's own failure text is preferred, and the fetch's failure line is the
  // fallback.
  if (!probe.accepted) {
    const std::string failure = host::TlsLastFailure(session.platform.firmware());
    probe.detail = !failure.empty() ? failure : Described(*facts).line;
  }
  return probe;
}

// ---- http and body ----

void NoteResponse(const Exchange &ex, HttpStage &http) {
  const unsigned number = StatusNumber(ex);
  // A number of 0 means no usable status, so status and reason stay unset.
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
  // Picks the last coding in the list: "gzip, chunked" counts as chunked, "chunked, gzip" does
  // not. Trailing blanks had to go first, since with one left the last token would come out empty.
  const std::size_t last = coding.find_last_of(", \t");
  const bool final_chunked = coding.substr(last == std::string::npos ? 0 : last + 1) == "chunked";
  const std::string length = FieldValue(ex.response_fields, "Content-Length");
  // Responses with these codes have no body whatever their headers announce, so they are settled
  // before any header is consulted.
  if (number == 204 || number == 304 || (number >= 100 && number < 200)) {
    http.framing = "none";
  } else if (ex.method == HttpMethodHead) {
    // A final chunked coding wins over a length. Any other coding, or no length at all, means the
    // body runs to the close, so Content-Length is chosen only when it stands alone.
    http.framing = final_chunked ? "chunked" : !coding.empty() || length.empty() ? "to the close" : "Content-Length";
    char *end = nullptr;
    const unsigned long long value = std::strtoull(length.c_str(), &end, 10);
    // strtoull leaves end at the start of the text when it finds no digits, so a value such as
    // "abc" leaves content_length unset instead of 0.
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
  // A Location header outside the 3xx range, on a 201 for instance, is not recorded as a redirect.
  if (number >= 300 && number < 400 && !location.empty()) http.location = ResolveReference(ex.url, location);
}

namespace {

constexpr const char *kToTheCloseCut =
    "the body runs to the close and the connection ended without close_notify: a cut body cannot be told from a "
    "whole one, send Content-Length or chunked coding";

}  // namespace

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
      // Other framing failures are charged to the body, and the stored framing decides the advice:
      // a body that ran to the close may be cut, any other is taken as malformed chunked coding.
      Fail(hop.body.outcome, failure.line,
           hop.http.framing == "to the close" ? kToTheCloseCut
                                              : "the body's chunked coding is malformed: fix the server or its proxy",
           failure.exit_code);
      return;
    default: {
      std::string arrived = std::to_string(ex.body_bytes) + " body bytes";
      // With a known length the text reads like "512 of 2048", without one like "512 body bytes".
      if (ex.content_length) arrived = std::to_string(ex.body_bytes) + " of " + std::to_string(*ex.content_length);
      // The time-out is tested first, so a stalled body is reported as stalled even if it was to
      // run to the close.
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

// A second request on the same instance: no handshake begun for it means
// the same connection carried it (the driver sets up TLS afresh for every
// connection, in a child of its own).
void CheckKeepAlive(Session &session, const FetchOptions &options, const Exchange &first, HttpStage &http) {
  // The count is read before and after the second request: 3 and 3 means the connection was
  // reused, 3 and 4 means a new one was set up.
  const std::uint64_t before = host::TlsActivityOf(session.platform.firmware()).handshakes_begun;
  DigestSink *sink = nullptr;
  Exchange &second = session.NewExchange(sink);
  PrepareExchange(second, options, first.url, first.parts, true, sink, true);
  // Overwrites the fields PrepareExchange has just built, so the second request carries exactly
  // what the first did. Credentials are therefore sent only if the first request had them.
  second.fields = first.fields;
  // Each step runs only if the one before it reported no failure, so facts describes the first
  // step that failed.
  std::optional<FailureFacts> facts = session.client->Start(second);
  if (!facts) facts = session.client->AwaitSent(second);
  if (!facts) facts = session.client->Receive(second);
  const std::uint64_t after = host::TlsActivityOf(session.platform.firmware()).handshakes_begun;
  const std::string closes =
      http.framing == "to the close"
          ? "send Content-Length or chunked coding: a body that runs to the close ends the connection, so each file "
            "costs a handshake"
          : "the server closes after every response: each file costs a handshake";
  // A failed second request counts as a connection not kept, whatever the handshake count says.
  if (facts) {
    http.keeps_connection = false;
    const Failure failure = Described(*facts);
    http.connection = "a second request on the connection failed";
    Fail(http.outcome, "a second request failed: " + failure.line, closes, failure.exit_code);
  } else if (after != before) {
    http.keeps_connection = false;
    http.connection = "a second request needed a new connection";
    if (SameText(FieldValue(first.response_fields, "Connection"), "close")) http.connection += " (Connection: close)";
    Fail(http.outcome, "the server did not keep the connection", closes, 56);
  } else {
    // The outcome is not touched here: a kept connection leaves the result the caller has
    // recorded, and only the two branches above turn it into a failure.
    http.keeps_connection = true;
    http.connection = "keeps the connection for a second request";
  }
}

}  // namespace tessaro::fetch::checking
