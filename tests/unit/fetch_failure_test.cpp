// tessaro-fetch's exit codes and its one-line failure report, from what
// went wrong.
#include <gtest/gtest.h>

#include <string>

#include "failure.h"
#include "status_text.h"

namespace {

using tessaro::fetch::DescribeFailure;
using tessaro::fetch::FailureFacts;
using tessaro::fetch::Step;

// The default subject suits cases where only the exit code matters; tests that compare the line
// pass their own.
FailureFacts Facts(Step step, EFI_STATUS status, std::string subject = "https://h/x") {
  return FailureFacts(step, status, std::move(subject));
}

// The exit code comes from the step, the status and the extra facts together. Where a fact such as
// handshake_cut is set, it takes precedence over what the status alone would give.
TEST(FetchFailure, ExitCodesAreCurls) {
  FailureFacts tls = Facts(Step::kRequest, EFI_ABORTED);
  tls.tls_failure = "tlsv1 alert handshake failure";
  // A copy of the handshake failure with a verify error added, which moves the code from 35 to 60.
  FailureFacts untrusted = tls;
  untrusted.tls_failure = "certificate verify failed";
  untrusted.tls_verify_error = "unable to get local issuer certificate";
  FailureFacts unresolved = Facts(Step::kRequest, EFI_TIMEOUT, "boot.example");
  // Without this flag the same step and status mean a connect time-out, 28; with it the code is 6.
  unresolved.host_not_resolved = true;
  FailureFacts no_ca = Facts(Step::kRequest, EFI_NOT_FOUND);
  no_ca.no_ca_enrolled = true;
  // With both facts set the unresolved name wins, 6 rather than 77: no certificate matters before
  // the host is found.
  FailureFacts no_ca_but_unresolved = no_ca;
  no_ca_but_unresolved.host_not_resolved = true;
  FailureFacts cut_handshake = Facts(Step::kRequest, EFI_CONNECTION_FIN);
  cut_handshake.handshake_cut = true;
  // A reset in the request step alone counts as a failed connection, 7. The flag says that the
  // handshake had begun, which makes it 35.
  FailureFacts reset_handshake = Facts(Step::kRequest, EFI_CONNECTION_RESET);
  reset_handshake.handshake_cut = true;
  // In TLS 1.3 the client can finish its handshake before the server rejects a missing client
  // certificate, so the alert arrives while the response is awaited. It then counts as a receive
  // failure, 56, not as a handshake failure.
  FailureFacts alert_on_response = Facts(Step::kResponseHeader, EFI_ABORTED);
  alert_on_response.tls_failure = "tlsv13 alert certificate required";
  FailureFacts not_http = Facts(Step::kResponseHeader, EFI_ABORTED);
  not_http.not_http = true;

  // The same status can give different codes by step: EFI_CONNECTION_RESET is 7 while connecting,
  // 55 while sending and 56 while receiving. EFI_TIMEOUT is 28 in each of these steps unless the
  // name was not resolved.
  const struct {
    const char *name;
    FailureFacts facts;
    int exit_code;
  } cases[] = {
      {"the driver refuses the scheme", Facts(Step::kRequest, EFI_ACCESS_DENIED), 1},
      {"URL the parser rejects", Facts(Step::kUrl, EFI_INVALID_PARAMETER), 3},
      {"URL without host", Facts(Step::kUrl, EFI_NOT_FOUND), 3},
      {"Request refuses the URL text", Facts(Step::kRequest, EFI_INVALID_PARAMETER), 3},
      {"name not resolved", unresolved, 6},
      {"refused", Facts(Step::kRequest, EFI_CONNECTION_REFUSED), 7},
      {"unreachable", Facts(Step::kRequest, EFI_HOST_UNREACHABLE), 7},
      {"reset while connecting", Facts(Step::kRequest, EFI_CONNECTION_RESET), 7},
      {"connect time-out", Facts(Step::kRequest, EFI_TIMEOUT), 28},
      {"handshake failure", tls, 35},
      {"closed during the handshake", cut_handshake, 35},
      {"reset during the handshake", reset_handshake, 35},
      {"an alert where the response was awaited", alert_on_response, 56},
      {"not HTTP", not_http, 56},
      {"untrusted certificate", untrusted, 60},
      {"nothing enrolled", no_ca, 77},
      {"nothing enrolled, and no such host", no_ca_but_unresolved, 6},
      {"send failed", Facts(Step::kSend, EFI_CONNECTION_RESET), 55},
      {"send time-out", Facts(Step::kSend, EFI_TIMEOUT), 28},
      {"header time-out", Facts(Step::kResponseHeader, EFI_TIMEOUT), 28},
      {"header reset", Facts(Step::kResponseHeader, EFI_CONNECTION_RESET), 56},
      {"header cut", Facts(Step::kResponseHeader, EFI_NOT_READY), 56},
      {"body time-out", Facts(Step::kResponseBody, EFI_TIMEOUT), 28},
      {"body closed early", Facts(Step::kResponseBody, EFI_ABORTED), 56},
      {"body gone quiet", Facts(Step::kTruncated, EFI_END_OF_FILE), 56},
      {"framing error", Facts(Step::kFraming, EFI_ABORTED), 56},
      {"status with -f", Facts(Step::kHttpStatus, EFI_HTTP_ERROR), 22},
      {"redirect off https", Facts(Step::kRedirectRefused, EFI_ACCESS_DENIED, "http://h/x"), 1},
      {"too many redirects", Facts(Step::kTooManyRedirects, EFI_ABORTED), 47},
      {"write error", Facts(Step::kOutput, EFI_DEVICE_ERROR, "out.img"), 23},
      {"CA file", Facts(Step::kCaFile, EFI_INVALID_PARAMETER, "ca.pem"), 77},
      {"cipher name", Facts(Step::kCiphers, EFI_UNSUPPORTED, "TLS_X"), 59},
      {"platform", Facts(Step::kSetup, EFI_OUT_OF_RESOURCES, "LoadImage"), 2},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(DescribeFailure(c.facts).exit_code, c.exit_code) << c.name;
  }
}

// The line is built as program name, what failed, subject, status name and then any detail in
// parentheses.
TEST(FetchFailure, OneLineWithStatusNameAndDetail) {
  FailureFacts untrusted = Facts(Step::kRequest, EFI_ABORTED, "https://boot.example/img");
  untrusted.tls_failure = "certificate verify failed";
  untrusted.tls_verify_error = "certificate has expired";
  EXPECT_EQ(DescribeFailure(untrusted).line,
            "tessaro-fetch: peer certificate not trusted https://boot.example/img: EFI_ABORTED "
            "(certificate verify failed: certificate has expired)");

  FailureFacts status = Facts(Step::kHttpStatus, EFI_HTTP_ERROR, "https://h/missing");
  // The number and its reason phrase become part of the sentence itself, so this line has no
  // parentheses.
  status.http_status = 404;
  EXPECT_EQ(DescribeFailure(status).line,
            "tessaro-fetch: the server answered 404 Not Found for https://h/missing: EFI_HTTP_ERROR");

  // The detail contains a newline, which must come out as a space, or the report would no longer
  // be one line.
  FailureFacts cut(Step::kResponseBody, EFI_CONNECTION_FIN, "https://h/x", "after 10 of 20\nbody bytes");
  const std::string line = DescribeFailure(cut).line;
  EXPECT_EQ(line, "tessaro-fetch: receiving the body failed https://h/x: EFI_CONNECTION_FIN (after 10 of 20 body bytes)");

  // A partial body kept in its -o file says so; nothing is said of a file
  // that got no byte (it is never created).
  cut.kept_file = "out.img";
  // The note on the kept file follows the existing detail inside the same parentheses, after a
  // semicolon.
  cut.kept_bytes = 10;
  EXPECT_EQ(DescribeFailure(cut).line,
            "tessaro-fetch: receiving the body failed https://h/x: EFI_CONNECTION_FIN (after 10 of 20 body bytes; "
            "the 10 bytes that arrived are kept in out.img)");
  // kept_file is still set here; the byte count alone decides, so with 0 the line equals the one
  // from before the file was named.
  cut.kept_bytes = 0;
  EXPECT_EQ(DescribeFailure(cut).line, line);
}

TEST(FetchFailure, EachCauseIsNamed) {
  FailureFacts cut = Facts(Step::kRequest, EFI_CONNECTION_FIN, "https://h/");
  cut.handshake_cut = true;
  // This one has both an alert and a detail. The alert comes first, then its explanation, then the
  // detail after a semicolon.
  FailureFacts alert(Step::kResponseBody, EFI_ABORTED, "https://h/", "after 5 body bytes");
  alert.tls_failure = "tlsv13 alert certificate required";
  // An alert with no explanation of its own is printed as it is, without a guess at its cause.
  FailureFacts unknown_alert = Facts(Step::kResponseHeader, EFI_ABORTED, "https://h/");
  unknown_alert.tls_failure = "tlsv1 alert frobnicated";
  // In the request step an alert turns the wording into "TLS handshake failed", while the same
  // status in a later step names that step.
  FailureFacts request_alert = Facts(Step::kRequest, EFI_ABORTED, "https://h/");
  request_alert.tls_failure = "sslv3 alert handshake failure";
  FailureFacts not_http = Facts(Step::kResponseHeader, EFI_ABORTED, "https://h/");
  not_http.not_http = true;
  FailureFacts upload(Step::kSend, EFI_CONNECTION_RESET, "https://h/up",
                      "the server answered or closed the connection before the upload ended");
  const struct {
    FailureFacts facts;
    const char *line;
  } cases[] = {
      {cut, "tessaro-fetch: TLS handshake failed https://h/: EFI_CONNECTION_FIN (the server closed the connection "
            "during the TLS handshake)"},
      {alert, "tessaro-fetch: receiving the body failed https://h/: EFI_ABORTED (tlsv13 alert certificate required: "
              "the server requires a client certificate, and the driver sends none; after 5 body bytes)"},
      {unknown_alert,
       "tessaro-fetch: receiving the response header failed https://h/: EFI_ABORTED (tlsv1 alert frobnicated)"},
      {request_alert, "tessaro-fetch: TLS handshake failed https://h/: EFI_ABORTED (sslv3 alert handshake failure: "
                      "the server found no TLS version, cipher suite or group in common)"},
      {not_http, "tessaro-fetch: receiving the response header failed https://h/: EFI_ABORTED (the server's reply "
                 "is not an HTTP/1.x response)"},
      {upload, "tessaro-fetch: sending the request failed https://h/up: EFI_CONNECTION_RESET (the server answered "
               "or closed the connection before the upload ended)"},
  };
  for (const auto &c : cases) EXPECT_EQ(DescribeFailure(c.facts).line, c.line);
}

TEST(FetchStatusText, NamesAndNumbers) {
  EXPECT_EQ(tessaro::fetch::EfiStatusName(EFI_SUCCESS), "EFI_SUCCESS");
  EXPECT_EQ(tessaro::fetch::EfiStatusName(EFI_CONNECTION_REFUSED), "EFI_CONNECTION_REFUSED");
  // A code without a name prints as a number: EFIERR sets the top bit, and 77 is 0x4d. The value
  // shown is that of a 64-bit build.
  EXPECT_EQ(tessaro::fetch::EfiStatusName(EFIERR(77)), "EFI status 0x800000000000004d");
  // EFI_HTTP_STATUS_CODE numbers its members one after another, not by their HTTP values, so each
  // needs a mapping. 308 stands apart from the other 3xx codes in the enumeration, and the
  // unsupported status maps to 0.
  const struct {
    EFI_HTTP_STATUS_CODE code;
    unsigned number;
  } cases[] = {
      {HTTP_STATUS_UNSUPPORTED_STATUS, 0}, {HTTP_STATUS_100_CONTINUE, 100}, {HTTP_STATUS_200_OK, 200},
      {HTTP_STATUS_206_PARTIAL_CONTENT, 206}, {HTTP_STATUS_307_TEMPORARY_REDIRECT, 307},
      {HTTP_STATUS_404_NOT_FOUND, 404}, {HTTP_STATUS_505_HTTP_VERSION_NOT_SUPPORTED, 505},
      {HTTP_STATUS_308_PERMANENT_REDIRECT, 308},
  };
  for (const auto &c : cases) EXPECT_EQ(tessaro::fetch::HttpStatusNumber(c.code), c.number);
  EXPECT_STREQ(tessaro::fetch::ReasonPhrase(404), "Not Found");
  // An unknown number gives an empty string, not a null pointer, so the result can be used as text
  // without a check.
  EXPECT_STREQ(tessaro::fetch::ReasonPhrase(299), "");
}

}  // namespace
