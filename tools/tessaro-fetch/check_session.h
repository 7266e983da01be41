// The pieces every stage of a --check shares: the outcome helpers, and the
// session of one platform booted for one check with the client and the
// exchanges that go through it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "check_report.h"
#include "exchange.h"
#include "failure.h"
#include "options.h"
#include "output.h"
#include "platform.h"

namespace tessaro::fetch::checking {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start);

void Pass(StageOutcome &outcome, double seconds = 0);
void Fail(StageOutcome &outcome, std::string error, std::string advice, int exit_code);

// The failure line of a fetch, without the program's name: the same words a
// fetch of the URL would end with.
Failure Described(const FailureFacts &facts);

// The path of a URL, for messages: from the first '/' after the authority.
std::string PathOf(const std::string &url);

// The platform, the client and the exchanges of one check. The session owns
// the exchanges and their sinks, so that the driver's child goes first (it
// ends what the driver still holds of their tokens), then the token events,
// then the exchanges and the client: the order a fetch takes them down in.
struct Session {
  explicit Session(const PlatformSettings &settings) : platform(settings) {}
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // A new exchange and the digest its body goes to, both the session's.
  Exchange &NewExchange(DigestSink *&sink);

  Platform platform;
  std::unique_ptr<HttpClient> client;
  std::vector<std::unique_ptr<DigestSink>> sinks;
  std::vector<std::unique_ptr<Exchange>> exchanges;
};

HttpClient::Settings ClientSettings(const FetchOptions &options);

// The request of a check: GET (HEAD with --check-head) with the fields a
// fetch sends. Credentials the user gave stay with the URL given, as a fetch
// with -L keeps them: a hop to another server goes without.
void PrepareExchange(Exchange &ex, const FetchOptions &options, const std::string &url, const UrlParts &parts,
                     bool head, BodySink *sink, bool credentials);

}  // namespace tessaro::fetch::checking
