#include "exchange.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <string_view>

#include "host/firmware.h"
#include "host/tls/tls_service.h"
#include "platform.h"
#include "redirect.h"
#include "status_text.h"
#include "support/base.h"

namespace tessaro::fetch {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Statuses a DNS look-up gives and a TCP connection or a TLS handshake
// does not.
bool IsResolverStatus(EFI_STATUS status) {
  return status == EFI_NOT_FOUND || status == EFI_DEVICE_ERROR || status == EFI_INVALID_PARAMETER ||
         status == EFI_NO_MAPPING;
}

// The framing says the body is complete. A Content-Length of 0 (or none)
// leaves the parser waiting for a first byte that is not part of this
// response, so it counts as complete before any byte.
bool BodyComplete(const MessageParser *parser) {
  if (parser->ParseState == ParseStateDone) return true;
  return parser->ParseState == ParseStateIdle && !parser->Chunked && !parser->ToClose &&
         parser->DeclaredLength == 0;
}

// The start of an HTTP/1.x status line, as far as `first` goes.
bool LooksLikeHttp(const std::string &first) {
  static constexpr std::string_view kStart = "HTTP/1.";
  const std::size_t n = std::min(first.size(), kStart.size());
  return first.compare(0, n, kStart.substr(0, n)) == 0;
}

// Empty pieces are legitimate (TLS records without application data), but
// a driver that keeps giving nothing has no more of this body.
constexpr int kMaxEmptyPiecesInARow = 256;

}  // namespace

struct HttpClient::BodyContext {
  HttpClient *client;
  Exchange *exchange;
  bool write_failed = false;
};

std::string StatusLine(const Exchange &exchange) {
  unsigned number = StatusNumber(exchange);
  if (number == 0) {
    // EFI_HTTP_STATUS_CODE has no value for it; the token still tells the class.
    return exchange.status_300_or_more ? "HTTP/1.1 ??? (a status of 300 or more without an EFI_HTTP_STATUS_CODE)"
                                       : "HTTP/1.1 ??? (a status below 300 without an EFI_HTTP_STATUS_CODE)";
  }
  std::string line = "HTTP/1.1 " + std::to_string(number);
  const char *phrase = ReasonPhrase(number);
  if (*phrase != '\0') line += std::string(" ") + phrase;
  return line;
}

unsigned StatusNumber(const Exchange &exchange) { return HttpStatusNumber(exchange.status_code); }

bool FailsUnderFailOption(const Exchange &exchange) {
  unsigned number = StatusNumber(exchange);
  if (number != 0) return number >= 400;
  return exchange.status_300_or_more;
}

const std::string *RedirectLocation(const Exchange &ex) {
  if (!ex.follow_redirects || !IsFollowedRedirect(StatusNumber(ex))) return nullptr;
  for (const auto &[name, value] : ex.response_fields) {
    if (name.size() == 8 && strncasecmp(name.c_str(), "Location", 8) == 0 && !value.empty()) return &value;
  }
  return nullptr;
}

HttpClient::HttpClient(Platform &platform, Settings settings)
    : platform_(platform), settings_(settings), progress_(stderr, settings.progress) {
  body_buffer_.resize(settings_.body_buffer_size);
  platform_.boot_services()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, MarkSignalled, &response_signalled_,
                                         &response_event_);
}

HttpClient::~HttpClient() {
  if (response_event_ != nullptr) platform_.boot_services()->CloseEvent(response_event_);
}

VOID EFIAPI HttpClient::MarkSignalled(EFI_EVENT, VOID *context) { *static_cast<bool *>(context) = true; }

bool HttpClient::WaitFor(const bool &signalled) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(settings_.timeout_seconds);
  while (!signalled) {
    if (Clock::now() >= deadline) return false;
    platform_.Poll();
  }
  return true;
}

void HttpClient::CollectConsole() {
  console_partial_ += platform_.TakeConsoleOutput();
  std::size_t newline;
  while ((newline = console_partial_.find('\n')) != std::string::npos) {
    std::string line = console_partial_.substr(0, newline);
    console_partial_.erase(0, newline + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) continue;
    console_lines_.push_back(line);
    if (settings_.verbose) std::fprintf(settings_.log, "* console: %s\n", line.c_str());
  }
}

void HttpClient::NoteSession(const Exchange &exchange) {
  TlsSessionInfo info;
  if (!platform_.SessionInfo(info)) return;
  const bool changed = info.version != tls_version_ || info.cipher != tls_cipher_ ||
                       exchange.parts.host_field != session_authority_;
  tls_version_ = info.version;
  tls_cipher_ = info.cipher;
  session_authority_ = exchange.parts.host_field;
  if (settings_.verbose && changed) {
    std::fprintf(settings_.log, "* TLS session with %s: %s, %s\n", exchange.parts.host_field.c_str(),
                 tls_version_.c_str(), tls_cipher_.c_str());
  }
}

std::optional<FailureFacts> HttpClient::Start(Exchange &ex) {
  EFI_BOOT_SERVICES *bs = platform_.boot_services();
  ex.wide_url.assign(ex.url.begin(), ex.url.end());
  ex.headers.clear();
  for (auto &[name, value] : ex.fields) ex.headers.push_back(EFI_HTTP_HEADER{name.data(), value.data()});
  ex.request_data.Method = ex.method;
  ex.request_data.Url = reinterpret_cast<CHAR16 *>(ex.wide_url.data());
  ex.request_message.Data.Request = &ex.request_data;
  ex.request_message.HeaderCount = ex.headers.size();
  ex.request_message.Headers = ex.headers.empty() ? nullptr : ex.headers.data();
  ex.request_message.BodyLength = ex.body.size();
  ex.request_message.Body = ex.body.empty() ? nullptr : ex.body.data();
  ex.request_signalled = false;
  if (ex.request_token.Event == nullptr) {
    EFI_STATUS status =
        bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, MarkSignalled, &ex.request_signalled, &ex.request_token.Event);
    if (EFI_ERROR(status)) return FailureFacts{Step::kSetup, status, "CreateEvent"};
  }
  ex.request_token.Status = EFI_NOT_READY;
  ex.request_token.Message = &ex.request_message;

  if (settings_.verbose) {
    std::fprintf(settings_.log, "> %s %s\n", ex.method_name.c_str(), ex.url.c_str());
    for (auto &[name, value] : ex.fields) std::fprintf(settings_.log, "> %s: %s\n", name.c_str(), value.c_str());
    if (!ex.body.empty()) std::fprintf(settings_.log, "> (%zu body bytes)\n", ex.body.size());
  }

  platform_.TakeDnsActivity();
  ex.tls_before = host::TlsActivityOf(platform_.firmware());
  const Clock::time_point start = Clock::now();
  EFI_HTTP_PROTOCOL *http = platform_.http();
  EFI_STATUS status = http->Request(http, &ex.request_token);
  ex.request_seconds = SecondsSince(start);
  CollectConsole();
  if (!EFI_ERROR(status)) {
    ex.request_started = true;
    NoteSession(ex);
    return std::nullopt;
  }

  FailureFacts facts{Step::kRequest, status, ex.url};
  NoteTlsFailure(ex, facts);
  // A handshake begun during this call and never ended: the connection went
  // away under it without an alert (a server with nothing in common that
  // just closes, or resets).
  const host::TlsActivity after = host::TlsActivityOf(platform_.firmware());
  facts.handshake_cut = facts.tls_failure.empty() && after.handshakes_begun - ex.tls_before.handshakes_begun >
                                                         after.handshakes_ended - ex.tls_before.handshakes_ended;
  // A connection that failed after its handshake ended well failed while
  // the request went out: a send failure, not a connect failure.
  if (facts.tls_failure.empty() && !facts.handshake_cut && after.failures == ex.tls_before.failures &&
      after.handshakes_ended != ex.tls_before.handshakes_ended && (IsConnectFailure(status) || status == EFI_ABORTED)) {
    facts.step = Step::kSend;
  }
  const bool resolved_a_name = platform_.TakeDnsActivity();
  facts.no_ca_enrolled = !platform_.settings().enroll_ca;
  if (resolved_a_name && facts.tls_failure.empty() && (IsResolverStatus(status) || status == EFI_TIMEOUT)) {
    // A status the look-up could have given, after a look-up: the TLS set-up
    // and the connection that follow it give some of the same statuses, so
    // the resolver is asked once more to tell them apart.
    EFI_STATUS probe = platform_.ProbeName(ex.parts.bare_host);
    if (EFI_ERROR(probe)) {
      facts.host_not_resolved = true;
      facts.subject = ex.parts.bare_host;
      facts.detail = probe == EFI_NOT_FOUND ? std::string("the resolver has no address for it")
                                            : "the resolver answered " + EfiStatusName(probe);
    }
  }
  return facts;
}

void HttpClient::NoteTlsFailure(const Exchange &ex, FailureFacts &facts) {
  // Only a session that failed since this exchange's Request speaks for it;
  // the service remembers older failures too.
  if (host::TlsActivityOf(platform_.firmware()).failures == ex.tls_before.failures) return;
  facts.tls_failure = host::TlsLastFailure(platform_.firmware());
  facts.tls_verify_error = host::TlsLastVerifyError(platform_.firmware());
}

std::optional<FailureFacts> HttpClient::AwaitSent(Exchange &ex) {
  const Clock::time_point start = Clock::now();
  std::optional<FailureFacts> facts;
  if (!WaitFor(ex.request_signalled)) {
    facts = FailureFacts{Step::kSend, EFI_TIMEOUT, ex.url};
  } else if (EFI_ERROR(ex.request_token.Status)) {
    facts = FailureFacts{Step::kSend, ex.request_token.Status, ex.url};
  }
  ex.sent_seconds = SecondsSince(start);
  if (facts) NoteTlsFailure(ex, *facts);
  return facts;
}

EFI_STATUS HttpClient::CallResponse(EFI_HTTP_MESSAGE &message, bool &http_error) {
  http_error = false;
  response_signalled_ = false;
  response_token_.Event = response_event_;
  response_token_.Status = EFI_NOT_READY;
  response_token_.Message = &message;
  EFI_HTTP_PROTOCOL *http = platform_.http();
  EFI_STATUS status = http->Response(http, &response_token_);
  // The driver completes the token before it returns; a token it keeps
  // waiting is waited for like a Request token.
  if (!EFI_ERROR(status) && !WaitFor(response_signalled_)) {
    http->Cancel(http, &response_token_);
    return EFI_TIMEOUT;
  }
  if (EFI_ERROR(status)) return status;
  if (response_token_.Status == EFI_HTTP_ERROR) {
    http_error = true;
    return EFI_SUCCESS;
  }
  return response_token_.Status;
}

void HttpClient::FreeHeaders(EFI_HTTP_MESSAGE &message) {
  EFI_BOOT_SERVICES *bs = platform_.boot_services();
  if (message.Headers != nullptr) {
    for (UINTN i = 0; i < message.HeaderCount; ++i) {
      bs->FreePool(message.Headers[i].FieldName);
      bs->FreePool(message.Headers[i].FieldValue);
    }
    bs->FreePool(message.Headers);
  }
  message.Headers = nullptr;
  message.HeaderCount = 0;
}

EFI_STATUS EFIAPI HttpClient::OnBodyEvent(BodyEvent event, const CHAR8 *position, UINTN count, VOID *context) {
  auto *body = static_cast<BodyContext *>(context);
  if (event != BodyEventData || count == 0) return EFI_SUCCESS;
  Exchange &ex = *body->exchange;
  if (ex.write_body && ex.sink != nullptr &&
      !ex.sink->Write(reinterpret_cast<const std::uint8_t *>(position), count)) {
    body->write_failed = true;
    return EFI_DEVICE_ERROR;
  }
  ex.body_bytes += count;
  body->client->progress_.Update(ex.body_bytes);
  return EFI_SUCCESS;
}

std::optional<FailureFacts> HttpClient::Receive(Exchange &ex) {
  // The header alone first: a body buffer in this call would make the
  // driver wait for a record even when the response has no body.
  EFI_HTTP_MESSAGE message{};
  response_data_ = EFI_HTTP_RESPONSE_DATA{};
  message.Data.Response = &response_data_;
  const Clock::time_point start = Clock::now();
  bool http_error = false;
  EFI_STATUS status = CallResponse(message, http_error);
  ex.header_seconds = SecondsSince(start);
  ++ex.response_calls;
  if (EFI_ERROR(status)) {
    FreeHeaders(message);
    FailureFacts facts{Step::kResponseHeader, status, ex.url};
    NoteTlsFailure(ex, facts);
    // On a connection this exchange opened, the server's first bytes are
    // the answer's: what the driver could not read as a header may not be
    // HTTP at all.
    const host::TlsActivity now = host::TlsActivityOf(platform_.firmware());
    const std::string first = host::TlsFirstPlaintext(platform_.firmware());
    facts.not_http = facts.tls_failure.empty() && now.handshakes_begun != ex.tls_before.handshakes_begun &&
                     !first.empty() && !LooksLikeHttp(first);
    return facts;
  }
  ex.status_code = response_data_.StatusCode;
  ex.status_300_or_more = http_error;
  ex.response_fields.clear();
  for (UINTN i = 0; i < message.HeaderCount; ++i) {
    ex.response_fields.emplace_back(message.Headers[i].FieldName, message.Headers[i].FieldValue);
  }

  if (settings_.verbose) {
    std::fprintf(settings_.log, "< %s\n", StatusLine(ex).c_str());
    for (auto &[name, value] : ex.response_fields) {
      std::fprintf(settings_.log, "< %s: %s\n", name.c_str(), value.c_str());
    }
  }
  // A redirect -L follows: its body is read, to keep the connection in step,
  // and dropped.
  if (RedirectLocation(ex) != nullptr) ex.write_body = false;
  // What arrived is written first, so a status -f refuses, or a body that is
  // refused or fails below, still leaves its status line and fields with -i.
  if (ex.write_header && ex.sink != nullptr) {
    std::string block = StatusLine(ex) + "\r\n";
    for (auto &[name, value] : ex.response_fields) block += name + ": " + value + "\r\n";
    block += "\r\n";
    if (!ex.sink->Write(reinterpret_cast<const std::uint8_t *>(block.data()), block.size())) {
      FreeHeaders(message);
      return FailureFacts{Step::kOutput, EFI_DEVICE_ERROR, ex.sink->Name(), ex.sink->Error()};
    }
  }

  // The status decides before the framing does: under -f a refused status
  // is the answer whatever its body would have been (its header is written
  // above, as curl writes it).
  if (settings_.fail_on_error_status && FailsUnderFailOption(ex)) {
    FreeHeaders(message);
    FailureFacts facts{Step::kHttpStatus, EFI_HTTP_ERROR, ex.url};
    facts.http_status = StatusNumber(ex);
    return facts;
  }

  BodyContext body{this, &ex};
  MessageParser *parser = nullptr;
  // The framing the driver reads the response by, so both agree on where
  // the body ends (a body to the close ends at the server's close_notify).
  status = CreateResponseParser(ex.method, ex.status_code, message.HeaderCount, message.Headers, OnBodyEvent, &body,
                                &parser);
  FreeHeaders(message);
  if (status == EFI_PROTOCOL_ERROR) return FailureFacts{Step::kFraming, status, ex.url, "response framing"};
  if (EFI_ERROR(status)) return FailureFacts{Step::kResponseHeader, status, ex.url, "body parser"};
  ex.chunked = parser->Chunked != FALSE;
  if (!parser->Chunked && parser->BodyLengthKnown) ex.content_length = parser->DeclaredLength;

  std::optional<FailureFacts> failure = ReadBody(ex, parser);
  FreePoolBytes(parser);
  if (!failure && body.write_failed) {
    failure = FailureFacts{Step::kOutput, EFI_DEVICE_ERROR, ex.sink->Name(), ex.sink->Error()};
  }
  return failure;
}

std::optional<FailureFacts> HttpClient::ReadBody(Exchange &ex, MessageParser *parser) {
  // The context the parser was created with is the one Receive holds; a
  // write failure shows up as the callback's error status.
  const Clock::time_point start = Clock::now();
  if (BodyComplete(parser)) return std::nullopt;
  if (ex.show_progress) progress_.Start(ex.content_length);
  int empty_in_a_row = 0;
  auto how_far = [&] {
    std::string text = "after " + std::to_string(ex.body_bytes);
    if (ex.content_length) text += " of " + std::to_string(*ex.content_length);
    return text + " body bytes";
  };
  while (!BodyComplete(parser)) {
    // Into the sink's own buffer when it has one: the bytes are then written
    // out from where the driver put them.
    std::span<std::uint8_t> room = ex.write_body && ex.sink != nullptr ? ex.sink->Room() : std::span<std::uint8_t>();
    if (room.empty()) room = body_buffer_;
    EFI_HTTP_MESSAGE message{};
    message.Body = room.data();
    message.BodyLength = room.size();
    bool http_error = false;
    EFI_STATUS status = CallResponse(message, http_error);
    ++ex.response_calls;
    if (EFI_ERROR(status)) {
      progress_.Abandon();
      ex.body_seconds = SecondsSince(start);
      FailureFacts facts{Step::kResponseBody, status, ex.url, how_far()};
      NoteTlsFailure(ex, facts);
      return facts;
    }
    if (message.BodyLength == 0) {
      // The driver gives nothing with success for a body to the close once
      // the server has closed it cleanly.
      if (parser->ToClose) {
        status = EndBodyAtClose(parser);
        if (EFI_ERROR(status)) {
          progress_.Abandon();
          return FailureFacts{Step::kFraming, status, ex.url, how_far()};
        }
        continue;
      }
      if (++empty_in_a_row > kMaxEmptyPiecesInARow) {
        progress_.Abandon();
        return FailureFacts{Step::kTruncated, EFI_END_OF_FILE, ex.url, how_far()};
      }
      continue;
    }
    empty_in_a_row = 0;
    status = ParseBodyBytes(parser, message.BodyLength, reinterpret_cast<const CHAR8 *>(message.Body));
    if (EFI_ERROR(status)) {
      progress_.Abandon();
      ex.body_seconds = SecondsSince(start);
      if (status == EFI_ABORTED) return FailureFacts{Step::kFraming, status, ex.url, how_far()};
      if (status == EFI_DEVICE_ERROR && ex.sink != nullptr) {
        return FailureFacts{Step::kOutput, status, ex.sink->Name(), ex.sink->Error()};
      }
      return FailureFacts{Step::kResponseBody, status, ex.url, how_far()};
    }
  }
  ex.body_seconds = SecondsSince(start);
  progress_.Finish(ex.body_bytes);
  return std::nullopt;
}

}  // namespace tessaro::fetch
