// From what went wrong to curl's exit code and the one line on standard
// error: "tessaro-fetch: " + what failed, the EFI status name and the detail
// the host knows (the certificate verdict, the resolver's answer...).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "efi/efi_types.h"

namespace tessaro::fetch {

enum class Step {
  kSetup,           // booting the platform, loading or connecting the driver
  kCaFile,          // --cacert / --ca-siglist unreadable or malformed
  kCiphers,         // --ciphers names an unknown suite
  kUrl,             // the URL, read with the driver's own URL parser
  kRequest,         // EFI_HTTP_PROTOCOL.Request returned an error
  kSend,            // the Request token completed with an error
  kResponseHeader,  // Response for the header failed
  kResponseBody,    // Response for body bytes failed
  kTruncated,       // the connection gave no more bytes before the framing's end
  kFraming,         // the body's framing is broken
  kHttpStatus,      // a status of 400 or more with -f
  kRedirectRefused,   // -L: a Location that leaves https
  kTooManyRedirects,  // -L: more than --max-redirs
  kOutput,          // writing the body failed
};

struct FailureFacts {
  FailureFacts() = default;
  FailureFacts(Step step_, EFI_STATUS status_, std::string subject_ = {}, std::string detail_ = {})
      : step(step_), status(status_), subject(std::move(subject_)), detail(std::move(detail_)) {}

  Step step = Step::kSetup;
  EFI_STATUS status = EFI_SUCCESS;
  std::string subject;           // the URL, file or name the step was about
  std::string detail;            // what the host or the tool knows beyond the status
  bool host_not_resolved = false;  // kRequest: the URL's host name did not resolve
  bool no_ca_enrolled = false;     // kRequest: "TlsCaCertificate" was left unset
  // TlsLastFailure when a session failed during this exchange, "" otherwise
  // (any step from kRequest to kResponseBody).
  std::string tls_failure;
  std::string tls_verify_error;    // TlsLastVerifyError with tls_failure
  // kRequest: a handshake began and the connection ended under it without
  // an alert.
  bool handshake_cut = false;
  // kResponseHeader: the server's reply does not start as an HTTP/1.x
  // status line.
  bool not_http = false;
  unsigned http_status = 0;        // kHttpStatus: the number, 0 when EFI_HTTP_STATUS_CODE has none
  // A body that failed part way: the bytes kept in the -o file, and its name
  // ("" when the body went to standard output or no byte arrived).
  std::uint64_t kept_bytes = 0;
  std::string kept_file;
};

struct Failure {
  int exit_code = 0;
  std::string line;  // without the final newline
};

Failure DescribeFailure(const FailureFacts &facts);

// Statuses of a connection that could not be made (refused, unreachable,
// reset or closed while connecting).
bool IsConnectFailure(EFI_STATUS status);

}  // namespace tessaro::fetch
