/*
 * Carries a command line through to an exit code. PlanPlatform turns the options into settings,
 * StartPlatform boots with them, and RunFetch builds one Transfer per URL, sends the requests in
 * runs and reads the answers in the same order. A transfer's facts steer it: while they are empty
 * it moves on to the next stage, and once set they skip the remaining stages and are reported by
 * end_transfer. Teardown has a fixed order: the child goes first, then the request events, then
 * the client, and the platform last.
 */
#include "fetch.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>

#include "certificates.h"
#include "ciphers.h"
#include "exchange.h"
#include "images.h"
#include "request_plan.h"
#include "status_text.h"
#include "transfer.h"

namespace tessaro::fetch {

namespace {

bool ReadFileBytes(const std::string &path, std::vector<std::uint8_t> &out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The rate counts body time only and is 0 when no time was spent on a body, which avoids a
// division by zero. The total is the sum of the four phases.
void PrintTimings(const Exchange &ex) {
  const double total = ex.request_seconds + ex.sent_seconds + ex.header_seconds + ex.body_seconds;
  const double rate = ex.body_seconds > 0 ? static_cast<double>(ex.body_bytes) / ex.body_seconds : 0;
  std::fprintf(stderr,
               "* %s: %s, %llu body bytes in %.1f ms (request %.1f ms, sent %.1f ms, header %.1f ms, body %.1f ms, "
               "%.1f MiB/s, %llu Response calls)\n",
               ex.url.c_str(), StatusLine(ex).c_str(), static_cast<unsigned long long>(ex.body_bytes), total * 1e3,
               ex.request_seconds * 1e3, ex.sent_seconds * 1e3, ex.header_seconds * 1e3, ex.body_seconds * 1e3,
               rate / (1024.0 * 1024.0), static_cast<unsigned long long>(ex.response_calls));
}

// One URL's transfer: its exchange, its -o file, and what ended it.
struct Transfer {
  // Held by pointer because Exchange can be neither copied nor moved, and because its token must
  // keep its address while the driver holds it, even when the vector of transfers grows.
  std::unique_ptr<Exchange> ex;
  std::unique_ptr<FileSink> file;
  // Empty means nothing has failed so far; every later stage tests this before it runs.
  std::optional<FailureFacts> facts;
  bool received = false;  // the response was read already (an answer to a failed upload)
};

}  // namespace

int Report(const Failure &failure) {
  std::fprintf(stderr, "%s\n", failure.line.c_str());
  std::fflush(stderr);
  return failure.exit_code;
}

// Stops at the first failure, which leaves the settings partly filled, so they are fit for use
// only when nothing is returned. Lists from all CA files are appended to one variable,
// certificates first and ready-made signature lists after them.
std::optional<Failure> PlanPlatform(const FetchOptions &options, PlatformSettings &settings) {
  // In automatic mode only the first URL decides the address family; a literal in a later URL does
  // not change it.
  settings.ipv6 = options.ip_version == IpVersion::kIpv6 ||
                  (options.ip_version == IpVersion::kAuto && !options.urls.empty() && HasIpv6Literal(options.urls[0]));
  settings.insecure = options.insecure;
  settings.no_verify_host = options.no_verify_host;
  settings.timeout_seconds = options.timeout_seconds;
  settings.resolve = options.resolve;
  settings.dns_servers = options.dns_servers;
  settings.keylog = options.keylog;

  settings.ca_variable.clear();
  for (const std::string &file : options.cacert_files) {
    std::vector<std::uint8_t> bytes;
    if (!ReadFileBytes(file, bytes)) {
      return DescribeFailure({Step::kCaFile, EFI_NOT_FOUND, file, "cannot read the file"});
    }
    std::string error;
    std::vector<Der> certificates = ParseCertificates(bytes, error);
    if (certificates.empty()) return DescribeFailure({Step::kCaFile, EFI_INVALID_PARAMETER, file, error});
    std::vector<std::uint8_t> lists = BuildSignatureLists(certificates);
    settings.ca_variable.insert(settings.ca_variable.end(), lists.begin(), lists.end());
  }
  for (const std::string &file : options.siglist_files) {
    std::vector<std::uint8_t> bytes;
    if (!ReadFileBytes(file, bytes)) {
      return DescribeFailure({Step::kCaFile, EFI_NOT_FOUND, file, "cannot read the file"});
    }
    SignatureListSummary summary;
    std::string error;
    if (!CheckSignatureLists(bytes, summary, error)) {
      return DescribeFailure({Step::kCaFile, EFI_INVALID_PARAMETER, file, error});
    }
    // Lists can be well formed and still hold only other kinds of entry, such as hashes, which
    // give no CA to check a server against.
    if (summary.x509_certificates == 0) {
      return DescribeFailure({Step::kCaFile, EFI_INVALID_PARAMETER, file, "no X.509 entry in the signature lists"});
    }
    settings.ca_variable.insert(settings.ca_variable.end(), bytes.begin(), bytes.end());
  }
  // With no CA file given the variable stays empty and nothing is enrolled.
  settings.enroll_ca = !settings.ca_variable.empty();
  if (std::optional<Failure> failure = PlanImages(options, settings)) return failure;

  settings.cipher_variable.clear();
  if (!options.ciphers.empty()) {
    std::string unknown;
    if (!BuildCipherList(options.ciphers, settings.cipher_variable, unknown)) {
      return DescribeFailure({Step::kCiphers, EFI_UNSUPPORTED, unknown, "not an IANA suite name this OpenSSL knows"});
    }
  }
  return std::nullopt;
}

std::optional<int> StartPlatform(Platform &platform, const PlatformSettings &settings,
                                 const FetchOptions &options) {
  std::string step;
  EFI_STATUS status = platform.Boot(step);
  if (EFI_ERROR(status)) return Report(DescribeFailure({Step::kSetup, status, step, platform.driver_refusal()}));
  if (options.verbose && settings.secure_boot) {
    std::fprintf(stderr, "* driver %s: %s\n", platform.driver_path().c_str(), platform.driver_acceptance().c_str());
  }
  return std::nullopt;
}

HttpClient::Settings ClientSettingsFor(const FetchOptions &options) {
  HttpClient::Settings settings;
  settings.fail_on_error_status = options.fail;
  settings.progress = !options.silent && isatty(STDERR_FILENO) == 1;
  settings.verbose = options.verbose;
  settings.timeout_seconds = options.timeout_seconds;
  return settings;
}

int RunFetch(const FetchOptions &options) {
  // The method is checked before anything is read or booted, so an unknown name costs no set-up
  // and ends with exit code 2.
  const std::string method_name = ChooseMethod(options);
  std::optional<EFI_HTTP_METHOD> method = MethodByName(method_name);
  if (!method) {
    std::fprintf(stderr, "tessaro-fetch: -X %s: EFI_HTTP_PROTOCOL has no such method\n", method_name.c_str());
    return 2;
  }
  PlatformSettings settings;
  if (std::optional<Failure> failure = PlanPlatform(options, settings)) return Report(*failure);

  Platform platform(settings);
  if (std::optional<int> exit_code = StartPlatform(platform, settings, options)) return *exit_code;

  const HttpClient::Settings client_settings = ClientSettingsFor(options);
  const bool stdout_is_terminal = isatty(STDOUT_FILENO) == 1;

  // One transfer per URL. Standard output is shared by the URLs without -o;
  // an -o file belongs to its transfer and is closed when it ends.
  FileSink standard_output("-");
  std::vector<Transfer> transfers;
  for (std::size_t i = 0; i < options.urls.size(); ++i) {
    Transfer t;
    t.ex = std::make_unique<Exchange>();
    Exchange &ex = *t.ex;
    ex.url = options.urls[i];
    ex.method = *method;
    ex.method_name = method_name;
    // On a parse error the transfer stays in the list with its facts set, so it is skipped when
    // sending but still reported in its turn.
    if (IsHttpsUrl(ex.url)) {
      // Other schemes go to the driver as they are: its refusal is the answer.
      EFI_STATUS url_status = InspectUrl(ex.url, ex.parts);
      if (EFI_ERROR(url_status)) t.facts = FailureFacts{Step::kUrl, url_status, ex.url};
    }
    // Has to follow InspectUrl, which fills the host field used here; for a URL that is not https
    // the parts keep their defaults.
    ex.fields = RequestFields(options, ex.parts.host_field);
    if (options.data) ex.body = *options.data;
    ex.write_header = options.include_headers || options.head;
    ex.write_body = !options.head;
    ex.follow_redirects = options.location;
    if (i < options.outputs.size() && options.outputs[i] != "-") {
      t.file = std::make_unique<FileSink>(options.outputs[i]);
      ex.sink = t.file.get();
      ex.show_progress = true;
    } else {
      ex.sink = &standard_output;
      // A bar between body bytes on the same terminal would garble both.
      ex.show_progress = !stdout_is_terminal;
    }
    // Moving the Transfer moves only its pointers, so ex.sink still points at the same FileSink.
    transfers.push_back(std::move(t));
  }

  // As curl: each failure is reported and the next URL is still fetched
  // (unless --fail-early); the exit code is the last transfer's.
  int exit_code = 0;
  bool stopped = false;
  // Closes one transfer and settles its outcome. The exit code is overwritten each time: a first
  // URL that fails with 6 and a second that succeeds give 0, while --fail-early stops at the first
  // and keeps 6.
  auto end_transfer = [&](Transfer &t) {
    if (t.file) {
      if (t.facts) {
        t.file->Close();
        // Kept bytes are claimed only when the sink opened its file; otherwise there is nothing to
        // point the user to.
        if (t.file->opened()) {
          t.facts->kept_bytes = t.ex->body_bytes;
          t.facts->kept_file = t.file->Name();
        }
      } else if (!t.file->Finish()) {
        t.facts = FailureFacts{Step::kOutput, EFI_DEVICE_ERROR, t.file->Name(), t.file->Error()};
      }
    }
    // Not an else of the block above: Finish may have failed just now and set the facts of a
    // transfer that had succeeded until then.
    if (!t.facts) {
      if (options.verbose) PrintTimings(*t.ex);
      exit_code = 0;
      return;
    }
    exit_code = Report(DescribeFailure(*t.facts));
    if (options.fail_early) stopped = true;
  };

  {
    // The inner scope ends the client while the platform it refers to is still alive, and before
    // Close is called on that platform.
    HttpClient client(platform, client_settings);
    std::size_t next = 0;
    while (!stopped && next < transfers.size()) {
      // A run: the exchanges sent before their responses are read. Without
      // --pipeline each run is one exchange; with it, every following URL
      // of the same server (another server would mean another connection
      // while answers are still unread).
      std::size_t end = next + 1;
      // For servers A, A, B the runs are [0,2) and [2,3). Only neighbours are grouped, so A, B, A
      // makes three runs. As end starts at next + 1, each pass moves forward.
      if (options.pipeline) {
        const std::string authority = AuthorityOf(transfers[next].ex->url);
        while (end < transfers.size() && AuthorityOf(transfers[end].ex->url) == authority) ++end;
      }
      for (std::size_t k = next; k < end; ++k) {
        Transfer &t = transfers[k];
        if (t.facts) continue;
        t.facts = SendRequest(platform, client, options, *t.ex);
        // The answer to a failed upload is the next response only when no
        // request of the run is still waiting for its own.
        if (t.facts && k == next) {
          t.facts = AnswerAfterSendFailure(client, *t.ex, *t.facts);
          // Keeps the loop below from waiting for a second response to this request. If the answer
          // cleared the facts, the transfer goes on to FollowRedirects like one that was read
          // normally.
          t.received = true;
        }
      }
      // HTTP/1.1 answers come back in the order of the requests, so this loop must walk the run
      // just as the sending loop did. After a stop, the rest of the run is neither read nor
      // reported.
      for (std::size_t k = next; k < end && !stopped; ++k) {
        Transfer &t = transfers[k];
        if (!t.facts && !t.received) t.facts = CompleteExchange(client, *t.ex);
        if (!t.facts) t.facts = FollowRedirects(platform, client, options, *t.ex);
        end_transfer(t);
      }
      next = end;
    }
    // A failed flush of standard output replaces the last transfer's exit code, but not the one
    // that made --fail-early stop.
    if (!standard_output.Finish() && !stopped) {
      exit_code = Report(DescribeFailure({Step::kOutput, EFI_DEVICE_ERROR, standard_output.Name(),
                                          standard_output.Error()}));
    }
    // Tokens the driver still holds are ended with the child, before their
    // events go.
    platform.DestroyChild();
    // Covers every transfer, also those never sent, whose event is still null and is passed over.
    // Clearing the field marks the event as closed.
    for (Transfer &t : transfers) {
      if (t.ex->request_token.Event != nullptr) platform.boot_services()->CloseEvent(t.ex->request_token.Event);
      t.ex->request_token.Event = nullptr;
    }
  }
  if (options.verbose) {
    std::string report = platform.Close();
    if (!report.empty()) std::fprintf(stderr, "* firmware report:\n%s", report.c_str());
  }
  return exit_code;
}

}  // namespace tessaro::fetch
