// The text form of the --check report: per URL a block of one line per
// stage, "stage  result  what was found", and the verdict line last.
#include <cstdio>

#include "check_report.h"

namespace tessaro::fetch {

namespace {

std::string Milliseconds(double seconds) {
  char text[32];
  // A time of 0.0123 seconds prints as "12.3 ms".
  std::snprintf(text, sizeof text, "%.1f ms", seconds * 1e3);
  return text;
}

std::string Rate(double bytes_per_second) {
  char text[32];
  // The divisor is 1048576, so 5242880 bytes per second print as "5.0 MiB/s".
  std::snprintf(text, sizeof text, "%.1f MiB/s", bytes_per_second / (1024.0 * 1024.0));
  return text;
}

std::string Join(const std::vector<std::string> &items, const char *separator) {
  std::string out;
  // The separator depends on whether any text has been gathered yet, not on the position, so empty
  // items at the front leave no stray separator.
  for (const std::string &item : items) out += (out.empty() ? "" : separator) + item;
  return out;
}

std::string NameDetail(const NameStage &s) {
  std::string text = s.host;
  // A literal is its own address, so the arrow is left out here and the look-up time further down:
  // it reads as the host followed by "(address literal, IPv4)".
  if (!s.addresses.empty() && s.source != "address literal") text += " -> " + Join(s.addresses, ", ");
  text += " (" + s.source;
  if (!s.servers.empty()) text += " " + Join(s.servers, ", ");
  text += ", IPv" + std::to_string(s.ip_version) + ")";
  if (s.source != "address literal") text += ", " + Milliseconds(s.outcome.seconds);
  return text;
}

std::string ConnectDetail(const ConnectStage &s) {
  // A colon occurs only in an IPv6 address, since the port is kept in its own field. "::1" with
  // port 443 becomes "[::1]:443".
  const bool v6 = s.address.find(':') != std::string::npos;
  std::string text = (v6 ? "[" + s.address + "]" : s.address) + ":" + std::to_string(s.port);
  if (s.outcome.result == StageResult::kOk) text += ", " + Milliseconds(s.outcome.seconds);
  return text;
}

std::string CertificateDetail(const TlsStage &s) {
  std::string text = "certificate " + s.certificate;
  if (!s.certificate_error.empty()) {
    text += " (" + s.certificate_error;
    // The issuer is shown only together with a subject, so an error without certificate details
    // prints as the error text alone in the brackets.
    if (!s.subject.empty()) text += ": " + s.subject + ", issued by " + s.issuer;
    text += ")";
  }
  return text;
}

std::string HostDetail(const TlsStage &s) {
  // Only these two verdicts name the host that was checked. The other states print as they stand,
  // for example "host name not reached".
  if (s.host_name == "matches" || s.host_name == "mismatch") {
    return "host name " + (s.host_name == "matches" ? std::string("matches ") : "does not match ") + s.verified_name;
  }
  return "host name " + s.host_name;
}

std::string TlsDetail(const TlsStage &s) {
  // Parts appear only when filled. A handshake that broke off on a bad certificate thus shows the
  // certificate and host name verdicts, but no version, suite or time.
  std::vector<std::string> parts;
  if (!s.version.empty()) parts.push_back(s.version + " " + s.suite);
  if (!s.certificate.empty()) parts.push_back(CertificateDetail(s));
  if (!s.host_name.empty()) parts.push_back(HostDetail(s));
  if (s.outcome.result == StageResult::kOk) parts.push_back(Milliseconds(s.outcome.seconds));
  return Join(parts, ", ");
}

std::string CiphersDetail(const TlsStage &s) {
  std::vector<std::string> parts;
  for (const CipherProbe &probe : s.ciphers) {
    std::string part = probe.suite + (probe.accepted ? " accepted" : " refused");
    if (!probe.accepted && !probe.detail.empty()) part += " (" + probe.detail + ")";
    parts.push_back(part);
  }
  return Join(parts, "; ");
}

std::string HttpDetail(const HttpStage &s) {
  std::vector<std::string> parts;
  if (s.status) parts.push_back(std::to_string(*s.status) + (s.reason.empty() ? "" : " " + s.reason));
  if (!s.framing.empty()) {
    // A length without a parsed value falls through to the last choice and prints the bare word
    // "Content-Length".
    parts.push_back(s.framing == "Content-Length" && s.content_length
                        ? "Content-Length " + std::to_string(*s.content_length)
                        : s.framing == "none" ? std::string("no body") : s.framing);
  }
  if (s.location) parts.push_back("redirect to " + *s.location);
  if (!s.connection.empty()) parts.push_back(s.connection);
  return Join(parts, ", ");
}

std::string BodyDetail(const BodyStage &s) {
  if (s.head_only) return "not read (--check-head)";
  std::vector<std::string> parts;
  // Size and digest do not depend on the result, so a failed body can still show how much arrived.
  // Time and rate are added only for a stage that passed.
  if (s.bytes) parts.push_back(std::to_string(*s.bytes) + " bytes");
  if (!s.sha256.empty()) parts.push_back("SHA-256 " + s.sha256);
  if (s.outcome.result == StageResult::kOk) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f s", s.outcome.seconds);
    parts.push_back(seconds);
    parts.push_back(Rate(s.bytes_per_second));
  }
  return Join(parts, ", ");
}

void Line(std::string &out, const char *stage, const StageOutcome &outcome, const std::string &detail) {
  char head[32];
  const char *result = outcome.result == StageResult::kSkipped ? "-" : StageResultName(outcome.result);
  // Two blanks, eight for the stage, a blank, five for the result and a blank make 17 columns. The
  // CA line and the ciphers line in Hop are padded to the same 17 by hand, so a change of width
  // has to be made in all three places.
  std::snprintf(head, sizeof head, "  %-8s %-5s ", stage, result);
  // Whatever detail was gathered for a skipped stage is dropped, so half-filled records do not
  // show up in the report.
  std::string text = outcome.result == StageResult::kSkipped ? std::string("not reached") : detail;
  if (outcome.result == StageResult::kFail && !outcome.error.empty()) {
    // The error goes in front of the detail, joined by "; ", and stands alone when there is no
    // detail, as in the url row.
    text = text.empty() ? outcome.error : outcome.error + "; " + text;
  }
  out += head + text + "\n";
}

void Hop(std::string &out, const HopCheck &h) {
  // The URL gets a row only when it failed; the other stages always have one.
  if (h.url_outcome.result == StageResult::kFail) Line(out, "url", h.url_outcome, "");
  Line(out, "name", h.name.outcome, NameDetail(h.name));
  Line(out, "connect", h.connect.outcome, ConnectDetail(h.connect));
  Line(out, "tls", h.tls.outcome, TlsDetail(h.tls));
  if (h.tls.outcome.result != StageResult::kSkipped && !h.tls.ca_source.empty()) {
    out += "                 " + h.tls.ca_source + "\n";
  }
  if (!h.tls.ciphers.empty()) out += "  ciphers        " + CiphersDetail(h.tls) + "\n";
  Line(out, "http", h.http.outcome, HttpDetail(h.http));
  Line(out, "body", h.body.outcome, BodyDetail(h.body));
}

}  // namespace

std::string RenderCheckPlatformText(const CheckPlatform &platform) {
  // With no driver named and Secure Boot off there is nothing to tell, so the result is empty and
  // adds no blank line.
  if (platform.driver.empty()) return platform.secure_boot ? "driver   the linked driver, Secure Boot on\n\n" : "";
  return "driver   " + platform.driver + (platform.secure_boot ? ", Secure Boot on" : "") + "\n\n";
}

std::string RenderCheckText(const std::vector<UrlCheck> &checks) {
  std::string out;
  for (const UrlCheck &check : checks) {
    if (!out.empty()) out += "\n";
    out += check.url + "\n";
    for (std::size_t i = 0; i < check.hops.size(); ++i) {
      // Hop 0 is the URL already printed as the heading, so only later hops get a redirect line.
      if (i > 0) out += "  redirect " + check.hops[i].url + "\n";
      Hop(out, check.hops[i]);
    }
    const CheckVerdict &v = check.verdict;
    if (v.ok) {
      out += "  verdict  ok\n";
    } else {
      // A hop above 0 is named, as in "fail at tls (redirect 2): ...", while a failure on the
      // first URL goes without a number.
      out += "  verdict  fail at " + v.stage + (v.hop > 0 ? " (redirect " + std::to_string(v.hop) + ")" : "") +
             ": " + v.message + "\n";
    }
  }
  return out;
}

}  // namespace tessaro::fetch
