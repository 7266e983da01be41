/*
 * Turns the facts of a failed step into an exit code and one line of text. DescribeFailure has
 * Judge pick the code and wording by step; Judge hands kRequest on to RequestVerdict, where the
 * status and the TLS, resolver and CA facts decide together. DescribeFailure then joins the
 * verdict, the subject and the status name, and puts the best explanation it has in parentheses.
 * No state is kept between calls.
 */
#include "failure.h"

#include "status_text.h"
#include "tls_alerts.h"

namespace tessaro::fetch {

namespace {

// The wording has to read on into the subject, which DescribeFailure appends after a space: "could
// not resolve host" and then the name.
struct Verdict {
  int exit_code;
  std::string what;
};

// The first match wins, so the order matters: specific facts are tested before the status. A
// session that failed with EFI_CONNECTION_RESET gives 35; with IsConnectFailure tested first it
// would give 7.
Verdict RequestVerdict(const FailureFacts &f) {
  // The driver admits only https:// URLs and refuses the others with
  // EFI_ACCESS_DENIED before it does anything else.
  if (f.status == EFI_ACCESS_DENIED) return {1, "not an https URL"};
  if (!f.tls_failure.empty()) {
    if (!f.tls_verify_error.empty()) return {60, "peer certificate not trusted"};
    return {35, "TLS handshake failed"};
  }
  if (f.handshake_cut) return {35, "TLS handshake failed"};
  if (f.host_not_resolved) return {6, "could not resolve host"};
  // The driver reads "TlsCaCertificate" while it sets the session up and
  // gives up without it unless peer verification is off.
  if (f.no_ca_enrolled && f.status == EFI_NOT_FOUND) return {77, "no CA certificate enrolled for"};
  if (f.status == EFI_TIMEOUT) return {28, "connection timed out"};
  if (f.status == EFI_INVALID_PARAMETER) return {3, "malformed URL"};
  if (f.status == EFI_UNSUPPORTED) return {2, "method refused by the driver for"};
  if (IsConnectFailure(f.status)) return {7, "could not connect"};
  return {7, "request failed"};
}

Verdict Judge(const FailureFacts &f) {
  switch (f.step) {
    case Step::kSetup: return {2, "platform set-up failed:"};
    case Step::kCaFile: return {77, "cannot use CA certificate file"};
    case Step::kCiphers: return {59, "unknown cipher suite"};
    case Step::kUrl:
      // No host at all, or text the URL parser rejects.
      return {3, "malformed URL"};
    case Step::kRequest: return RequestVerdict(f);
    case Step::kSend:
      if (f.status == EFI_TIMEOUT) return {28, "timed out sending the request"};
      return {55, "sending the request failed"};
    case Step::kResponseHeader:
      if (f.status == EFI_TIMEOUT) return {28, "timed out waiting for the response to"};
      return {56, "receiving the response header failed"};
    case Step::kResponseBody:
      if (f.status == EFI_TIMEOUT) return {28, "timed out receiving the body of"};
      return {56, "receiving the body failed"};
    case Step::kTruncated: return {56, "body ended early"};
    case Step::kFraming: return {56, "framing error in the body of"};
    // A status of 404 reads "the server answered 404", its reason phrase and "for"; with 0 there
    // is no number to print, so the general wording stands in.
    case Step::kHttpStatus: return {22, "the server answered " + (f.http_status != 0
                                                 ? std::to_string(f.http_status) + " " +
                                                       ReasonPhrase(f.http_status)
                                                 : std::string("a status of 400 or more")) +
                                        " for"};
    case Step::kRedirectRefused: return {1, "a redirect to a non-https URL is refused:"};
    case Step::kTooManyRedirects: return {47, "too many redirects, the next to"};
    case Step::kOutput: return {23, "cannot write"};
  }
  // Each enumerator returns above, so only a value outside the enumeration gets here. Without a
  // default case, compilers can warn when a new step is left out of the switch.
  return {2, "failed:"};
}

}  // namespace

bool IsConnectFailure(EFI_STATUS status) {
  return status == EFI_CONNECTION_REFUSED || status == EFI_HOST_UNREACHABLE ||
         status == EFI_NETWORK_UNREACHABLE || status == EFI_PORT_UNREACHABLE ||
         status == EFI_PROTOCOL_UNREACHABLE || status == EFI_NO_MAPPING || status == EFI_CONNECTION_RESET ||
         status == EFI_CONNECTION_FIN || status == EFI_ICMP_ERROR;
}

Failure DescribeFailure(const FailureFacts &facts) {
  Verdict verdict = Judge(facts);
  Failure failure;
  failure.exit_code = verdict.exit_code;
  failure.line = "tessaro-fetch: " + verdict.what;
  if (!facts.subject.empty()) failure.line += " " + facts.subject;
  failure.line += ": " + EfiStatusName(facts.status);
  std::string detail = facts.detail;
  if (!facts.tls_failure.empty()) {
    const std::string tls = facts.tls_verify_error.empty() ? ExplainTlsFailure(facts.tls_failure)
                                                           : facts.tls_failure + ": " + facts.tls_verify_error;
    // For kRequest the TLS text replaces the caller's detail; in later steps it goes in front, as
    // "tls; detail", so neither is lost.
    detail = detail.empty() || facts.step == Step::kRequest ? tls : tls + "; " + detail;
  } else if (facts.step == Step::kRequest && facts.handshake_cut) {
    detail = "the server closed the connection during the TLS handshake";
  } else if (facts.step == Step::kResponseHeader && facts.not_http) {
    detail = "the server's reply is not an HTTP/1.x response";
  }
  // This hint only fills a detail that is still empty. An unresolved host rules it out, as
  // RequestVerdict also ranks that above the missing CA.
  if (detail.empty() && facts.step == Step::kRequest && facts.no_ca_enrolled && facts.status == EFI_NOT_FOUND &&
      !facts.host_not_resolved) {
    detail = "\"TlsCaCertificate\" is not set: give --cacert, --ca-siglist or -k";
  }
  // Needs both a name and at least one byte, so an empty file is not mentioned.
  if (!facts.kept_file.empty() && facts.kept_bytes > 0) {
    if (!detail.empty()) detail += "; ";
    detail += "the " + std::to_string(facts.kept_bytes) + " bytes that arrived are kept in " + facts.kept_file;
  }
  if (!detail.empty()) failure.line += " (" + detail + ")";
  // One line, whatever the detail held.
  for (char &c : failure.line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return failure;
}

}  // namespace tessaro::fetch
