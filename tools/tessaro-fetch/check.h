// tessaro-fetch --check: for each URL, what the firmware would meet at each
// stage of its download (name, connect, tls, http, body) and the first
// stage that fails, with what to change. Each URL runs on a platform booted
// for it, through the driver exactly as a fetch does; the report goes to
// standard output as a table per URL, or as one JSON document with --json.
#pragma once

#include "options.h"

namespace tessaro::fetch {

// Checks every URL of the command line and prints the report. 0 when every
// verdict is ok, else the exit code of the first URL's failing stage (the
// code a fetch of it would end with).
int RunCheck(const FetchOptions &options);

}  // namespace tessaro::fetch
