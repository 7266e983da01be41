/*
 * Runs a whole HTTPS network boot inside one process and prints a report on it. RunDemo starts an
 * origin server on loopback, then boots a Platform whose settings hold that origin's CA and port,
 * so the origin has to be up first. One HttpClient fetches two generated bodies into digest sinks,
 * then the EFI application into memory when the build has one. Digests are compared with values
 * computed locally from size and seed. The application then runs from the downloaded bytes, and
 * its console line is compared with the manifest's size and CRC-32.
 */
#include "demo.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "boot.h"
#include "certificates.h"
#include "exchange.h"
#include "fetch.h"
#include "host/driver_image.h"
#include "host/firmware.h"
#include "host/testing/origin_server.h"
#include "platform.h"
#include "progress.h"
#include "request_plan.h"
#include "status_text.h"

namespace tessaro::fetch {

namespace {

// A name rather than an address, so the request goes through the driver's
// resolution (answered from the host's DNS table, never from the machine's
// resolver) and the certificate's host-name check.
constexpr const char *kOriginName = "boot.tessaro.test";

// Must stay at one address once started: exchange.sink points at digest, and HttpClient::Start
// puts pointers to the exchange's own message and signal flag into its token and event. RunDemo
// therefore keeps each one on the heap.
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

// The application the demo boots over the network, as the origin serves it;
// "" when this build made no EFI images.
std::string ReadNetbootImage() {
  const std::string path = host::TessaroApplicationImagePath("netboot");
  std::ifstream in(path, std::ios::binary);
  // An image that cannot be opened gives the same "" as no path, and RunDemo then skips the
  // network boot.
  if (path.empty() || !in) return "";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The application's own console line (the driver prints its CA choice too).
std::string ApplicationLine(const std::string &console) {
  // Takes the first match up to its CR or LF, so "x\r\nnetboot: GET y\r\nz" gives "netboot: GET
  // y"; a line without an ending runs to the end of the text.
  std::size_t at = console.find("netboot: ");
  if (at == std::string::npos) return "";
  std::size_t end = console.find_first_of("\r\n", at);
  return console.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace

// Returns 2 when the origin does not start, Report's code when set-up or a transfer fails, and 1
// when a digest or the boot check fails. Of the caller's options, silent, verbose, timeout_seconds
// and keylog are used here.
int RunDemo(const FetchOptions &options) {
  using tessaro::origin::OriginOptions;
  using tessaro::origin::OriginServer;

  const bool progress = !options.silent && isatty(STDERR_FILENO) == 1;
  std::printf("Tessaro demo: the driver boots in the host firmware and downloads over HTTPS from an\n"
              "in-process test origin on loopback, through EFI_HTTP_PROTOCOL.\n\n");
  // Flushed so the introduction comes out ahead of anything written to stderr, even when stdout is
  // a pipe and buffered.
  std::fflush(stdout);

  OriginOptions origin_options;
  origin_options.address = "127.0.0.1";
  origin_options.tls_version = tessaro::origin::TlsVersion::kAny;
  origin_options.host_names = {kOriginName, "localhost", "127.0.0.1"};
  const std::string netboot_image = ReadNetbootImage();
  // The key is the last part of the "/files/netboot.efi" target requested below, so the two must
  // change together.
  if (!netboot_image.empty()) origin_options.files["netboot.efi"] = netboot_image;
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
  // The driver's look-up of the name is answered from this entry; the port is read after Start,
  // once the origin is running.
  settings.resolve.push_back(ResolveEntry{kOriginName, origin.port(), {"127.0.0.1"}});

  Platform platform(settings);
  std::string step;
  EFI_STATUS status = platform.Boot(step);
  if (EFI_ERROR(status)) return Report(DescribeFailure({Step::kSetup, status, step}));

  const std::string base = std::string("https://") + kOriginName + ":" + std::to_string(origin.port());
  auto image = std::make_unique<Download>();
  image->label = "boot image";
  // The size and seed in the target must agree with the two fields below, since the expected
  // digest is computed from those: 64M is 64 << 20 = 67108864 bytes.
  image->target = "/bytes/64M?seed=2024";
  image->size = 64ull << 20;
  image->seed = 2024;
  auto manifest = std::make_unique<Download>();
  manifest->label = "manifest";
  manifest->target = "/chunked/1M?seed=7&chunk=4096,1000,65536,17&ext=1&trailer=1";
  manifest->size = 1ull << 20;
  manifest->seed = 7;
  Download *downloads[] = {image.get(), manifest.get()};

  // Left at its defaults, so request settings on the caller's command line do not alter the demo's
  // requests.
  FetchOptions request_options;
  UrlParts parts;
  HttpClient::Settings client_settings;
  client_settings.progress = progress;
  client_settings.verbose = options.verbose;
  client_settings.timeout_seconds = options.timeout_seconds;
  std::optional<Failure> failure;
  std::string tls_version, tls_cipher;
  std::vector<std::string> console;
  const std::string netboot_target = "/files/netboot.efi";
  MemorySink netboot_download;
  Exchange netboot_exchange;
  {
    // The inner scope destroys the client, which closes its response event, before
    // StartApplication uses the same platform.
    HttpClient client(platform, client_settings);
    for (Download *d : downloads) {
      Exchange &ex = d->exchange;
      ex.url = base + d->target;
      InspectUrl(ex.url, ex.parts);
      ex.fields = RequestFields(request_options, ex.parts.host_field);
      ex.sink = &d->digest;
      if (progress) std::fprintf(stderr, "%s  %s\n", d->label, ex.url.c_str());
      // Each step runs only if the one before returned no facts. Start comes first because it
      // fills the token and the TLS counters the later steps compare against.
      std::optional<FailureFacts> facts = client.Start(ex);
      if (!facts) facts = client.AwaitSent(ex);
      if (!facts) facts = client.Receive(ex);
      if (facts) {
        // Kept rather than returned at once, so the child and the events below are still released.
        failure = DescribeFailure(*facts);
        break;
      }
      d->digest.Finish();
      const std::string expected = tessaro::origin::ContentSha256(d->size, d->seed);
      const std::string announced = FieldValue(ex.response_fields, "X-Content-SHA256");
      // An empty X-Content-SHA256 is accepted, but a non-empty one must equal the locally computed
      // digest as well.
      d->verified = d->digest.bytes() == d->size && d->digest.hex() == expected &&
                    (announced.empty() || announced == expected) && StatusNumber(ex) == 200;
      d->verdict = d->verified ? "SHA-256 ok" : "SHA-256 MISMATCH (" + d->digest.hex() + ")";
    }
    // The last step of a network boot: the application comes from the origin too.
    if (!failure && !netboot_image.empty()) {
      std::optional<FailureFacts> facts =
          DownloadImage(client, request_options, base + netboot_target, netboot_download, netboot_exchange);
      if (facts) failure = DescribeFailure(*facts);
    }
    // Copied out here because the report is printed after the client is gone.
    tls_version = client.tls_version();
    tls_cipher = client.tls_cipher();
    console = client.console_lines();
    platform.DestroyChild();
    for (Download *d : downloads) {
      // Start creates this event and HttpClient closes just its own response event, so closing it
      // falls to the caller. It stays null for a download never reached after a failure.
      if (d->exchange.request_token.Event != nullptr) {
        platform.boot_services()->CloseEvent(d->exchange.request_token.Event);
        d->exchange.request_token.Event = nullptr;
      }
    }
    if (netboot_exchange.request_token.Event != nullptr) {
      platform.boot_services()->CloseEvent(netboot_exchange.request_token.Event);
    }
  }
  if (failure) return Report(*failure);

  // netboot fetches the chunked manifest through the driver on its own; its
  // size and CRC-32 must be the manifest's.
  BootOutcome boot;
  std::string boot_verdict = "not run: this build made no EFI images (clang and lld-link)";
  // Without an image the boot check counts as passed, so the exit code rests on the two digests.
  bool boot_verified = netboot_image.empty();
  const std::string manifest_url = base + manifest->target;
  if (!netboot_image.empty()) {
    boot = StartApplication(platform, netboot_download.bytes(), {manifest_url});
    const std::string content = tessaro::origin::MakeContent(manifest->size, manifest->seed);
    // Eight hex digits and the terminating zero; %08x keeps leading zeros, so 0x1a2b becomes
    // "00001a2b".
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", host::Crc32(content.data(), content.size()));
    const std::string expected = "netboot: GET " + manifest_url + ": HTTP 200, " + std::to_string(content.size()) +
                                 " bytes (chunked), CRC-32 " + crc;
    // The whole line must match, "HTTP 200, 1048576 bytes (chunked)" included, so a change to the
    // application's wording fails the check.
    boot_verified = !EFI_ERROR(boot.load_status) && boot.status == EFI_SUCCESS && boot.left_behind.empty() &&
                    ApplicationLine(boot.console) == expected;
    if (EFI_ERROR(boot.load_status)) {
      boot_verdict = "LoadImage refused it: " + EfiStatusName(boot.load_status) + " (" + boot.refusal + ")";
    } else if (boot.status != EFI_SUCCESS) {
      boot_verdict = "it returned " + EfiStatusName(boot.status) + " (" + boot.exit_data + ")";
    } else if (!boot.left_behind.empty()) {
      boot_verdict = "it left things behind: " + boot.left_behind.front();
    } else {
      boot_verdict = boot_verified ? "returned EFI_SUCCESS; size and CRC-32 match the manifest"
                                   : "returned EFI_SUCCESS, but its line is not the manifest's size and CRC-32";
    }
  }

  // Read after the application has run, so the counts include its own traffic.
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
    // The rate covers body time alone, while seconds adds all four phases. An empty body leaves
    // body_seconds at 0, hence the guard against dividing by it.
    const double rate = ex.body_seconds > 0 ? static_cast<double>(ex.body_bytes) / ex.body_seconds : 0;
    // The + 9 skips "HTTP/1.1 ", which starts every string StatusLine returns, so "HTTP/1.1 200
    // OK" prints as "200 OK".
    std::printf("  %-12s %s  %s, %llu bytes (%s), %s, %.2f s, %s\n", d->label, d->target.c_str(),
                StatusLine(ex).c_str() + 9, static_cast<unsigned long long>(ex.body_bytes),
                ex.chunked ? "chunked" : "Content-Length", d->verdict.c_str(), seconds, FormatRate(rate).c_str());
    all_verified = all_verified && d->verified;
  }
  if (!netboot_image.empty()) {
    std::printf("  network boot %s  %s, %zu bytes, LoadImage from memory, StartImage: %s\n", netboot_target.c_str(),
                StatusLine(netboot_exchange).c_str() + 9, netboot_download.bytes().size(),
                EFI_ERROR(boot.load_status) ? "not started" : EfiStatusName(boot.status).c_str());
    const std::string line = ApplicationLine(boot.console);
    std::printf("  application  %s\n", line.empty() ? "(printed nothing)" : line.c_str());
  }
  std::printf("  boot check   %s\n", boot_verdict.c_str());
  std::printf("  connections  %zu for %zu requests\n", connections.size(), requests.size());
  // Tested in this order, a digest mismatch hides a failed boot; the boot check line above still
  // shows it.
  const char *result = !all_verified    ? "a download did not match its SHA-256"
                       : !boot_verified ? "both downloads verified; the network boot did not"
                       : netboot_image.empty()
                           ? "both downloads complete and verified"
                           : "both downloads complete and verified; the network-booted application fetched the "
                             "manifest and matched";
  std::printf("  result       %s\n", result);
  std::fflush(stdout);
  origin.Stop();
  return all_verified && boot_verified ? 0 : 1;
}

}  // namespace tessaro::fetch
