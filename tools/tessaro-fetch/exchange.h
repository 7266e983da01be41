// One request and its response through EFI_HTTP_PROTOCOL, exactly as a
// firmware caller makes them: Request with a token and a wait for its event;
// Response with response data for the header; then Response with a body
// buffer, again and again, until the body's own framing (read with the
// driver's message library) says it is complete.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "efi/efi_http.h"
#include "host/tls/tls_service.h"
#include "failure.h"
#include "header_fields.h"
#include "message/body_parser.h"
#include "message/response_framing.h"
#include "output.h"
#include "progress.h"
#include "url_parts.h"

namespace tessaro::fetch {

class Platform;

struct Exchange {
  // ---- the request, set by the caller ----
  std::string url;
  UrlParts parts;
  EFI_HTTP_METHOD method = HttpMethodGet;
  std::string method_name = "GET";
  Fields fields;
  std::string body;
  BodySink *sink = nullptr;
  bool write_header = false;  // the status line and fields go to the sink first
  bool write_body = true;
  bool show_progress = true;  // a bar for this body, when the client draws bars
  bool follow_redirects = false;  // -L: the body of a redirect it follows is read and dropped

  // ---- what the driver is given; stable while the token is outstanding ----
  std::u16string wide_url;
  std::vector<EFI_HTTP_HEADER> headers;
  EFI_HTTP_REQUEST_DATA request_data{};
  EFI_HTTP_MESSAGE request_message{};
  EFI_HTTP_TOKEN request_token{};
  bool request_signalled = false;
  bool request_started = false;
  host::TlsActivity tls_before;  // the host TLS service's counters before Request

  // ---- the response ----
  EFI_HTTP_STATUS_CODE status_code = HTTP_STATUS_UNSUPPORTED_STATUS;
  bool status_300_or_more = false;  // the Response token said EFI_HTTP_ERROR
  Fields response_fields;
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
  std::uint64_t body_bytes = 0;
  std::uint64_t response_calls = 0;

  // ---- timings, seconds ----
  double request_seconds = 0;  // the Request call: resolution, connection, handshake, send
  double sent_seconds = 0;     // until the Request token was signalled
  double header_seconds = 0;   // the Response call for the header
  double body_seconds = 0;     // every Response call for the body

  // Forgets the response, for the next hop of a redirect.
  void ResetResponse() {
    status_code = HTTP_STATUS_UNSUPPORTED_STATUS;
    status_300_or_more = false;
    response_fields.clear();
    content_length.reset();
    chunked = false;
    body_bytes = 0;
    response_calls = 0;
    request_seconds = sent_seconds = header_seconds = body_seconds = 0;
  }

  Exchange() = default;
  Exchange(const Exchange &) = delete;
  Exchange &operator=(const Exchange &) = delete;
};

// The status line a -i prints: "HTTP/1.1 404 Not Found".
std::string StatusLine(const Exchange &exchange);
// The number of the status when EFI_HTTP_STATUS_CODE names it, else 0.
unsigned StatusNumber(const Exchange &exchange);
// Whether a response counts as failed under -f.
bool FailsUnderFailOption(const Exchange &exchange);
// The Location field of a redirect -L follows (a 301, 302, 303, 307 or 308
// that carries one); nullptr otherwise.
const std::string *RedirectLocation(const Exchange &exchange);

class HttpClient {
 public:
  struct Settings {
    bool fail_on_error_status = false;  // -f
    bool progress = false;
    bool verbose = false;
    std::FILE *log = stderr;
    std::uint64_t timeout_seconds = 30;
    // Room offered to each body Response; the driver fills it from one TLS
    // record or from its cache, so more room means fewer calls only when the
    // cache holds much.
    std::size_t body_buffer_size = 256 * 1024;
  };

  HttpClient(Platform &platform, Settings settings);
  ~HttpClient();
  HttpClient(const HttpClient &) = delete;
  HttpClient &operator=(const HttpClient &) = delete;

  // Request: builds the message and calls EFI_HTTP_PROTOCOL.Request.
  std::optional<FailureFacts> Start(Exchange &exchange);
  // Polls until the Request token is signalled and checks its status.
  std::optional<FailureFacts> AwaitSent(Exchange &exchange);
  // Response for the header, then for the body until its framing ends.
  std::optional<FailureFacts> Receive(Exchange &exchange);

  // ConOut lines the driver printed so far (the CA-source message).
  const std::vector<std::string> &console_lines() const { return console_lines_; }
  // The latest TLS version and suite seen, "" before a handshake.
  const std::string &tls_version() const { return tls_version_; }
  const std::string &tls_cipher() const { return tls_cipher_; }

 private:
  struct BodyContext;
  static VOID EFIAPI MarkSignalled(EFI_EVENT event, VOID *context);
  static EFI_STATUS EFIAPI OnBodyEvent(BodyEvent event, const CHAR8 *position, UINTN count, VOID *context);

  // Calls Response with the message and waits for the token. The status of
  // the call, or of the token when the call succeeded and the token reports
  // an error other than EFI_HTTP_ERROR; `http_error` tells of EFI_HTTP_ERROR.
  EFI_STATUS CallResponse(EFI_HTTP_MESSAGE &message, bool &http_error);
  bool WaitFor(const bool &signalled);
  void CollectConsole();
  void NoteSession(const Exchange &exchange);
  // Fills the TLS reason of a failure when a session failed since the
  // exchange's Request.
  void NoteTlsFailure(const Exchange &exchange, FailureFacts &facts);
  void FreeHeaders(EFI_HTTP_MESSAGE &message);
  std::optional<FailureFacts> ReadBody(Exchange &exchange, MessageParser *parser);

  Platform &platform_;
  Settings settings_;
  ProgressBar progress_;
  std::vector<std::uint8_t> body_buffer_;
  EFI_EVENT response_event_ = nullptr;
  bool response_signalled_ = false;
  EFI_HTTP_TOKEN response_token_{};
  EFI_HTTP_RESPONSE_DATA response_data_{};
  std::vector<std::string> console_lines_;
  std::string console_partial_;
  std::string tls_version_;
  std::string tls_cipher_;
  std::string session_authority_;
};

}  // namespace tessaro::fetch
