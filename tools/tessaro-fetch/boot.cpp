/*
 * Takes a --boot command line from plan to exit code. RunBoot starts one platform, DownloadImage
 * fills a MemorySink through it, and StartApplication gives those bytes to LoadImage and
 * StartImage on the same platform, which is why the download's child and event must be gone first.
 * Failures up to the download end in Report; later ones travel in BootOutcome, which RunBoot
 * prints to stderr and turns into the exit code.
 */
#include "boot.h"

#include <cstdio>

#include "exchange.h"
#include "fetch.h"
#include "host/firmware.h"
#include "host/text.h"
#include "output.h"
#include "request_plan.h"
#include "status_text.h"
#include "url_parts.h"

namespace tessaro::fetch {

namespace {

// Words are joined without quoting, so {"a b", "c"} gives "a b c" and the boundary between
// arguments is lost.
std::string Join(const std::vector<std::string> &words) {
  std::string text;
  for (const std::string &word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// Console text for a terminal: the firmware's CR LF as LF.
std::string Unix(const std::string &text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF is dropped; a lone CR stays, so "a\r\r\n" becomes "a\r\n".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

}  // namespace

std::optional<FailureFacts> DownloadImage(HttpClient &client, const FetchOptions &options, const std::string &url,
                                          MemorySink &sink, Exchange &ex) {
  ex.url = url;
  ex.sink = &sink;
  if (IsHttpsUrl(ex.url)) {
    EFI_STATUS url_status = InspectUrl(ex.url, ex.parts);
    if (EFI_ERROR(url_status)) return FailureFacts{Step::kUrl, url_status, ex.url};
  }
  ex.fields = RequestFields(options, ex.parts.host_field, false);
  // Each step runs only while facts is empty, so the first failure is the one returned.
  std::optional<FailureFacts> facts = client.Start(ex);
  if (!facts) facts = client.AwaitSent(ex);
  if (!facts) facts = client.Receive(ex);
  // Nothing here follows redirects, so a 302 that was received without error still fails, with
  // http_status 302; 299 passes.
  if (!facts && StatusNumber(ex) >= 300) {
    facts = FailureFacts{Step::kHttpStatus, EFI_HTTP_ERROR, ex.url};
    facts->http_status = StatusNumber(ex);
  }
  return facts;
}

BootOutcome StartApplication(Platform &platform, std::span<const std::uint8_t> image,
                             const std::vector<std::string> &arguments) {
  BootOutcome outcome;
  host::Firmware &fw = platform.firmware();
  EFI_HANDLE handle = nullptr;
  outcome.load_status = fw.LoadImageFromBuffer(image, &handle, &outcome.refusal);
  // status keeps EFI_NOT_STARTED on this path, so callers must look at load_status first.
  if (EFI_ERROR(outcome.load_status)) return outcome;
  outcome.acceptance = fw.LastImageAcceptance();
  fw.SetLoadOptions(handle, host::Utf8ToUcs2(Join(arguments)));
  // Discards what was printed before the start, so that outcome.console holds only the output of
  // the run.
  platform.TakeConsoleOutput();
  // Marks the end of the fault list: with 3 faults before and 5 after, entries 3 and 4 are copied
  // to left_behind.
  const std::size_t faults_before = fw.Faults().size();
  UINTN size = 0;
  CHAR16 *data = nullptr;
  outcome.status = platform.boot_services()->StartImage(handle, &size, &data);
  // StartImage allocates the exit data from pool and leaves freeing it to its caller; the text is
  // copied out first.
  if (data != nullptr) {
    outcome.exit_data = host::Ucs2ToUtf8(data);
    platform.boot_services()->FreePool(data);
  }
  outcome.console = platform.TakeConsoleOutput();
  outcome.left_behind.assign(fw.Faults().begin() + static_cast<std::ptrdiff_t>(faults_before), fw.Faults().end());
  return outcome;
}

int RunBoot(const FetchOptions &options) {
  PlatformSettings settings;
  FetchOptions download = options;
  // The plan and the request must both see the boot URL, so it replaces the URL list in a copy.
  // boot_url must hold a value.
  download.urls = {*options.boot_url};
  if (std::optional<Failure> failure = PlanPlatform(download, settings)) return Report(*failure);
  Platform platform(settings);
  if (std::optional<int> exit_code = StartPlatform(platform, settings, options)) return *exit_code;

  MemorySink image;
  Exchange ex;
  std::optional<FailureFacts> facts;
  // An error page is no image to start, -f or not.
  HttpClient::Settings client_settings = ClientSettingsFor(options);
  client_settings.fail_on_error_status = true;
  {
    HttpClient client(platform, client_settings);
    facts = DownloadImage(client, download, *options.boot_url, image, ex);
    // The download's child goes before the application makes its own.
    platform.DestroyChild();
    if (ex.request_token.Event != nullptr) platform.boot_services()->CloseEvent(ex.request_token.Event);
  }
  // Reported only after the block above, so a failed download also gives up its child and event.
  if (facts) return Report(DescribeFailure(*facts));
  if (options.verbose) {
    std::fprintf(stderr, "* %s: %zu bytes, LoadImage from memory%s\n", ex.url.c_str(), image.bytes().size(),
                 settings.secure_boot ? " (Secure Boot on)" : "");
  }

  BootOutcome outcome = StartApplication(platform, image.bytes(), options.boot_arguments);
  if (EFI_ERROR(outcome.load_status)) {
    std::string line = "tessaro-fetch: LoadImage refused " + ex.url + ": " + EfiStatusName(outcome.load_status);
    if (!outcome.refusal.empty()) line += " (" + outcome.refusal + ")";
    std::fprintf(stderr, "%s\n", line.c_str());
    return 2;
  }
  if (options.verbose && !outcome.acceptance.empty()) {
    std::fprintf(stderr, "* %s: %s\n", ex.url.c_str(), outcome.acceptance.c_str());
  }
  std::fputs(Unix(outcome.console).c_str(), stdout);
  // Flushed before the stderr lines below, so the application's output comes first when both
  // streams share a terminal.
  std::fflush(stdout);
  int exit_code = 0;
  for (const std::string &fault : outcome.left_behind) {
    std::fprintf(stderr, "tessaro-fetch: %s: %s\n", ex.url.c_str(), fault.c_str());
    exit_code = 1;
  }
  if (EFI_ERROR(outcome.status)) {
    std::string line = "tessaro-fetch: the application " + ex.url + " returned " + EfiStatusName(outcome.status);
    if (!outcome.exit_data.empty()) line += " (" + outcome.exit_data + ")";
    std::fprintf(stderr, "%s\n", line.c_str());
    exit_code = 1;
  } else if (options.verbose) {
    std::fprintf(stderr, "* the application returned EFI_SUCCESS\n");
  }
  return exit_code;
}

}  // namespace tessaro::fetch
