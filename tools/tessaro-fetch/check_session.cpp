/*
 * Holds what the check stages have in common: recording an outcome, wording a failure, and keeping
 * one booted platform together with its client and exchanges. A stage asks the session for an
 * exchange, has PrepareExchange fill it in and then hands it to the client. Sinks and exchanges
 * sit behind unique_ptr, so references and pointers given out stay valid while the vectors grow.
 */
#include "check_session.h"

#include "request_plan.h"

namespace tessaro::fetch::checking {

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Pass(StageOutcome &outcome, double seconds) {
  outcome.result = StageResult::kOk;
  outcome.seconds = seconds;
}

void Fail(StageOutcome &outcome, std::string error, std::string advice, int exit_code) {
  // The seconds are left alone here, so a caller that timed the stage stores them itself before or
  // after this call.
  outcome.result = StageResult::kFail;
  outcome.error = std::move(error);
  outcome.advice = std::move(advice);
  outcome.exit_code = exit_code;
}

Failure Described(const FailureFacts &facts) {
  Failure failure = DescribeFailure(facts);
  static constexpr std::string_view kPrefix = "tessaro-fetch: ";
  if (failure.line.rfind(kPrefix, 0) == 0) failure.line.erase(0, kPrefix.size());
  return failure;
}

std::string PathOf(const std::string &url) {
  const std::size_t authority = url.find("//");
  const std::size_t slash = url.find('/', authority == std::string::npos ? 0 : authority + 2);
  return slash == std::string::npos ? "/" : url.substr(slash);
}

Session::~Session() {
  platform.DestroyChild();
  for (auto &ex : exchanges) {
    if (ex->request_token.Event != nullptr) platform.boot_services()->CloseEvent(ex->request_token.Event);
    ex->request_token.Event = nullptr;
  }
  // Exchanges point at their sinks, and the sinks member is destroyed only after this body has
  // run.
  exchanges.clear();
  client.reset();
}

Exchange &Session::NewExchange(DigestSink *&sink) {
  sinks.push_back(std::make_unique<DigestSink>());
  sink = sinks.back().get();
  exchanges.push_back(std::make_unique<Exchange>());
  return *exchanges.back();
}

HttpClient::Settings ClientSettings(const FetchOptions &options) {
  HttpClient::Settings settings;
  settings.verbose = options.verbose;
  settings.timeout_seconds = options.timeout_seconds;
  return settings;
}

void PrepareExchange(Exchange &ex, const FetchOptions &options, const std::string &url, const UrlParts &parts,
                     bool head, BodySink *sink, bool credentials) {
  ex.url = url;
  ex.parts = parts;
  ex.method = head ? HttpMethodHead : HttpMethodGet;
  ex.method_name = head ? "HEAD" : "GET";
  ex.fields = RequestFields(options, parts.host_field, false);
  if (!credentials) DropCredentials(ex.fields);
  ex.sink = sink;
  ex.write_header = false;
  ex.write_body = !head;
  ex.show_progress = false;
}

}  // namespace tessaro::fetch::checking
