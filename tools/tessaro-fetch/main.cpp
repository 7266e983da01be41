// tessaro-fetch: a curl-like HTTPS client that runs the Tessaro driver in the
// host firmware and fetches through EFI_HTTP_PROTOCOL as a firmware caller
// would. See options.h for the command line and fetch.h for the loop.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "boot.h"
#include "check.h"
#include "demo.h"
#include "fetch.h"
#include "options.h"
#include "request_plan.h"

int main(int argc, char **argv) {
  using namespace tessaro::fetch;
  // A reader that goes away (a pipe into head) is a write error, not a signal.
  signal(SIGPIPE, SIG_IGN);
  ParsedOptions parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.error) {
    std::fprintf(stderr, "tessaro-fetch: %s\n", parsed.error->message.c_str());
    if (parsed.error->exit_code == 2) std::fprintf(stderr, "Try 'tessaro-fetch --help'.\n");
    return parsed.error->exit_code;
  }
  const FetchOptions &options = parsed.options;
  if (options.help) {
    std::fputs(UsageText(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("tessaro-fetch %s\n", kFetchVersion);
    return 0;
  }
  if (options.demo) return RunDemo(options);
  if (options.check) return RunCheck(options);
  if (options.boot_url) return RunBoot(options);
  return RunFetch(options);
}
