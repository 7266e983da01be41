// The fetch loop of tessaro-fetch: the platform set up from the command line,
// one HTTP child for every URL (so one connection while host and port stay),
// requests sent one by one or, with --pipeline, every request of a run of the
// same server before its responses are read.
#pragma once

#include <optional>

#include "exchange.h"
#include "failure.h"
#include "options.h"
#include "platform.h"

namespace tessaro::fetch {

// The variables, PCDs and network settings of the command line: certificate
// files read and turned into "TlsCaCertificate", cipher names into
// "HttpTlsCipherList". A failure when a file cannot be used or a name is
// unknown.
std::optional<Failure> PlanPlatform(const FetchOptions &options, PlatformSettings &settings);

// Boots the platform's firmware and driver; with -v under Secure Boot, says
// on what grounds the driver was allowed. The exit code of the failure when
// it does not start, else nothing.
std::optional<int> StartPlatform(Platform &platform, const PlatformSettings &settings,
                                 const FetchOptions &options);

// The client the command line asks for: -f, -s, -v and --max-time (a
// progress meter only on a terminal).
HttpClient::Settings ClientSettingsFor(const FetchOptions &options);

// Runs the command line's transfers; the exit code. Failures are reported
// on standard error as one line.
int RunFetch(const FetchOptions &options);

// Prints the failure's line to standard error and returns its exit code.
int Report(const Failure &failure);

}  // namespace tessaro::fetch
