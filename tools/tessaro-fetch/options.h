// The command line of tessaro-fetch, curl-like: what to fetch, how to
// configure the emulated platform for it, and how to report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaro::fetch {

enum class IpVersion {
  kAuto,  // IPv6 when the first URL's host is a bracketed literal, else IPv4
  kIpv4,
  kIpv6,
};

struct ResolveEntry {  // --resolve HOST:PORT:ADDR[,ADDR...]
  std::string host;
  std::uint16_t port = 0;
  std::vector<std::string> addresses;  // IPv4 or IPv6 text, brackets removed
};

struct DnsServer {  // --dns-server ADDR or ADDR:PORT ([ADDR]:PORT for IPv6)
  std::string address;
  bool ipv6 = false;
  std::uint16_t port = 0;  // 0: the standard port
};

struct FetchOptions {
  std::vector<std::string> urls;
  std::vector<std::string> outputs;  // -o, one per URL in order; the rest go to stdout
  bool include_headers = false;      // -i
  bool head = false;                 // -I
  std::string method;                // -X, upper case as given; "" picks GET/HEAD/POST
  std::vector<std::string> headers;  // -H 'Name: value', in order
  // -d, --data-binary, --data-raw: the request body, several joined by '&'
  std::optional<std::string> data;
  std::vector<std::string> cacert_files;   // --cacert
  std::vector<std::string> siglist_files;  // --ca-siglist
  bool insecure = false;                   // -k
  bool no_verify_host = false;             // --no-verify-host
  std::vector<std::string> ciphers;        // --ciphers, IANA names in order
  std::uint64_t timeout_seconds = 30;      // --timeout
  IpVersion ip_version = IpVersion::kAuto;
  std::vector<ResolveEntry> resolve;
  std::vector<DnsServer> dns_servers;
  bool pipeline = false;
  bool fail = false;     // -f
  bool fail_early = false;  // --fail-early: stop at the first failed transfer
  bool location = false;    // -L: follow redirects
  long long max_redirs = 50;  // --max-redirs; -1: no limit
  bool silent = false;   // -s
  bool verbose = false;  // -v
  std::string keylog;    // --keylog
  // --boot URL [ARG...]: an EFI application downloaded and started; every
  // argument after the URL is its load options.
  std::optional<std::string> boot_url;
  std::vector<std::string> boot_arguments;
  std::string driver_file;                        // --driver FILE.efi
  std::vector<std::string> secure_boot_db_files;   // --secure-boot-db
  std::vector<std::string> secure_boot_dbx_files;  // --secure-boot-dbx
  bool demo = false;
  bool check = false;       // --check: report what the firmware would meet, fetch nothing
  bool check_head = false;  // --check-head: the check sends HEAD only
  bool json = false;        // --json: the check's report as one JSON document
  bool help = false;
  bool version = false;
};

// What went wrong with the command line. exit_code is curl's for the case:
// 2 for a malformed command line, 26 when a file named by -d @FILE (or
// --data-binary @FILE) cannot be read.
struct OptionError {
  int exit_code = 2;
  std::string message;
};

struct ParsedOptions {
  FetchOptions options;
  std::optional<OptionError> error;
};

// Parses the arguments after the program name. Short flags without values
// combine ("-sfk"); a short option's value may be attached ("-ofile") or the
// next argument; long options take "--name value" or "--name=value"; "--"
// ends the options. Files of --cacert, --ca-siglist and --keylog are only
// named here; the data of -d @FILE is read here, as curl does.
ParsedOptions ParseOptions(const std::vector<std::string> &args);

// The usage text for -h.
const char *UsageText();

}  // namespace tessaro::fetch
