#include "demo.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "certificates.h"
#include "exchange.h"
#include "fetch.h"
#include "host/testing/origin_server.h"
#include "platform.h"
#include "progress.h"
#include "request_plan.h"

namespace tessaro::fetch {

namespace {

// A name rather than an address, so the request goes through the driver's
// resolution (answered from the host's DNS table, never from the machine's
// resolver) and the certificate's host-name check.
constexpr const char *kOriginName = "boot.tessaro.test";

struct Download {
  const char *label;
  std::string target;
  std::uint64_t size;
  std::uint64_t seed;
  DigestSink digest;
  Exchange exchange;
  bool verified = false;
  std::string verdict;
};

std::string FieldValue(const Fields &fields, const std::string &name) {
  for (auto &[n, v] : fields) {
    if (n.size() == name.size() &&
        std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      return v;
    }
  }
  return "";
}

}  // namespace

int RunDemo(const FetchOptions &options) {
  using tessaro::origin::OriginOptions;
  using tessaro::origin::OriginServer;

  const bool progress = !options.silent && isatty(STDERR_FILENO) == 1;
  std::printf("Tessaro demo: the driver boots in the host firmware and downloads over HTTPS from an\n"
              "in-process test origin on loopback, through EFI_HTTP_PROTOCOL.\n\n");
  std::fflush(stdout);

  OriginOptions origin_options;
  origin_options.address = "127.0.0.1";
  origin_options.tls_version = tessaro::origin::TlsVersion::kAny;
  origin_options.host_names = {kOriginName, "localhost", "127.0.0.1"};
  OriginServer origin(origin_options);
  try {
    origin.Start();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tessaro-fetch: the test origin did not start: EFI_DEVICE_ERROR (%s)\n", e.what());
    return 2;
  }

  // The fresh CA, enrolled as a platform owner would.
  PlatformSettings settings;
  std::string error;
  const std::string &ca_pem = origin.pki().ca_certificate_pem;
  std::vector<Der> ca = ParseCertificates(
      std::span(reinterpret_cast<const std::uint8_t *>(ca_pem.data()), ca_pem.size()), error);
  settings.ca_variable = BuildSignatureLists(ca);
  settings.enroll_ca = true;
  settings.timeout_seconds = options.timeout_seconds;
  settings.keylog = options.keylog;
  settings.resolve.push_back(ResolveEntry{kOriginName, origin.port(), {"127.0.0.1"}});

  Platform platform(settings);
  std::string step;
  EFI_STATUS status = platform.Boot(step);
  if (EFI_ERROR(status)) return Report(DescribeFailure({Step::kSetup, status, step}));

  const std::string base = std::string("https://") + kOriginName + ":" + std::to_string(origin.port());
  auto image = std::make_unique<Download>();
  image->label = "boot image";
  image->target = "/bytes/64M?seed=2024";
  image->size = 64ull << 20;
  image->seed = 2024;
  auto manifest = std::make_unique<Download>();
  manifest->label = "manifest";
  manifest->target = "/chunked/1M?seed=7&chunk=4096,1000,65536,17&ext=1&trailer=1";
  manifest->size = 1ull << 20;
  manifest->seed = 7;
  Download *downloads[] = {image.get(), manifest.get()};

  FetchOptions request_options;
  UrlParts parts;
  HttpClient::Settings client_settings;
  client_settings.progress = progress;
  client_settings.verbose = options.verbose;
  client_settings.timeout_seconds = options.timeout_seconds;
  std::optional<Failure> failure;
  std::string tls_version, tls_cipher;
  std::vector<std::string> console;
  {
    HttpClient client(platform, client_settings);
    for (Download *d : downloads) {
      Exchange &ex = d->exchange;
      ex.url = base + d->target;
      InspectUrl(ex.url, ex.parts);
      ex.fields = RequestFields(request_options, ex.parts.host_field);
      ex.sink = &d->digest;
      if (progress) std::fprintf(stderr, "%s  %s\n", d->label, ex.url.c_str());
      std::optional<FailureFacts> facts = client.Start(ex);
      if (!facts) facts = client.AwaitSent(ex);
      if (!facts) facts = client.Receive(ex);
      if (facts) {
        failure = DescribeFailure(*facts);
        break;
      }
      d->digest.Finish();
      const std::string expected = tessaro::origin::ContentSha256(d->size, d->seed);
      const std::string announced = FieldValue(ex.response_fields, "X-Content-SHA256");
      d->verified = d->digest.bytes() == d->size && d->digest.hex() == expected &&
                    (announced.empty() || announced == expected) && StatusNumber(ex) == 200;
      d->verdict = d->verified ? "SHA-256 ok" : "SHA-256 MISMATCH (" + d->digest.hex() + ")";
    }
    tls_version = client.tls_version();
    tls_cipher = client.tls_cipher();
    console = client.console_lines();
    platform.DestroyChild();
    for (Download *d : downloads) {
      if (d->exchange.request_token.Event != nullptr) {
        platform.boot_services()->CloseEvent(d->exchange.request_token.Event);
        d->exchange.request_token.Event = nullptr;
      }
    }
  }
  if (failure) return Report(*failure);

  auto connections = origin.Connections();
  auto requests = origin.Requests();
  std::printf("Report\n");
  std::printf("  origin       %s (in-process, loopback, fresh CA enrolled in \"TlsCaCertificate\")\n", base.c_str());
  std::printf("  TLS          %s, %s\n", tls_version.c_str(), tls_cipher.c_str());
  for (const std::string &line : console) std::printf("  CA source    %s\n", line.c_str());
  if (console.empty()) std::printf("  CA source    (the driver printed nothing)\n");
  bool all_verified = true;
  for (Download *d : downloads) {
    const Exchange &ex = d->exchange;
    const double seconds = ex.request_seconds + ex.sent_seconds + ex.header_seconds + ex.body_seconds;
    const double rate = ex.body_seconds > 0 ? static_cast<double>(ex.body_bytes) / ex.body_seconds : 0;
    std::printf("  %-12s %s  %s, %llu bytes (%s), %s, %.2f s, %s\n", d->label, d->target.c_str(),
                StatusLine(ex).c_str() + 9, static_cast<unsigned long long>(ex.body_bytes),
                ex.chunked ? "chunked" : "Content-Length", d->verdict.c_str(), seconds, FormatRate(rate).c_str());
    all_verified = all_verified && d->verified;
  }
  std::printf("  connections  %zu for %zu requests\n", connections.size(), requests.size());
  std::printf("  result       %s\n", all_verified ? "both downloads complete and verified"
                                                  : "a download did not match its SHA-256");
  std::fflush(stdout);
  origin.Stop();
  return all_verified ? 0 : 1;
}

}  // namespace tessaro::fetch
