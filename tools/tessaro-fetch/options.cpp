/*
 * Turns the argument list into a FetchOptions, or into one error with its exit code. ParseOptions
 * walks the arguments once and looks each option up first among the flags, which set a field, then
 * among the options with a value, which Apply checks and stores with the help of the small parsers
 * for numbers, addresses and lists. The first error ends the walk. Conflicts between options are
 * tested only after it, so they are found in whatever order the options came. Files named by the
 * data options are read during the walk; other files are only recorded by name.
 */
#include "options.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <charconv>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>

namespace tessaro::fetch {

namespace {

// The defaults quoted here, 50 redirects and 30 seconds, repeat the initial values in
// FetchOptions, so a change to either place needs the same change in the other.
constexpr char kUsage[] =
    "usage: tessaro-fetch [OPTIONS] URL [URL...]\n"
    "       tessaro-fetch [OPTIONS] --boot URL [ARG...]\n"
    "       tessaro-fetch --demo\n"
    "\n"
    "Fetches https:// URLs through the Tessaro driver's EFI_HTTP_PROTOCOL, booted in an\n"
    "emulated firmware on this machine's sockets.\n"
    "\n"
    "Output:\n"
    "  -o FILE              write the body of the next URL to FILE (default: stdout)\n"
    "  -i, --include        status line and header fields before the body\n"
    "  -I, --head           HEAD request; print the header\n"
    "  -f, --fail           a status of 400 or more fails the transfer (exit 22)\n"
    "  --fail-early         stop at the first failed transfer (default: report it and\n"
    "                       go on with the next URL; the exit code is the last one's)\n"
    "  -s, --silent         no progress bar\n"
    "  -L, --location       follow redirects (301, 302, 303, 307, 308) to https URLs\n"
    "  --max-redirs N       at most N redirects per URL (default 50, -1: no limit)\n"
    "  -v, --verbose        TLS version and suite, CA source, requests, statuses, timings\n"
    "Request:\n"
    "  -X METHOD            GET, HEAD, POST, PUT, PATCH, DELETE (OPTIONS, CONNECT and\n"
    "                       TRACE are refused by the driver)\n"
    "  -H 'Name: value'     a header field (repeatable; 'Name:' drops a default field)\n"
    "  -d DATA, -d @FILE    request body, POST unless -X says otherwise; the file's\n"
    "                       carriage returns and line feeds are left out, as curl does\n"
    "  --data-binary DATA, --data-binary @FILE   the same, every byte of the file\n"
    "  --data-raw DATA      the same, '@' without a meaning (several of these join with '&')\n"
    "  --pipeline           send every request before reading the responses\n"
    "TLS:\n"
    "  --cacert FILE        PEM or DER certificates, enrolled in \"TlsCaCertificate\"\n"
    "  --ca-siglist FILE    raw EFI_SIGNATURE_LIST content for \"TlsCaCertificate\"\n"
    "  -k, --insecure       PcdTlsNoPeerVerify = 1\n"
    "  --no-verify-host     PcdTlsNoHostVerify = 1\n"
    "  --ciphers LIST       IANA suite names, ':' or ',' separated (\"HttpTlsCipherList\")\n"
    "  --keylog FILE        append TLS secrets (SSLKEYLOGFILE format)\n"
    "  --timeout SECONDS    PcdResponseTimeoutSeconds (default 30)\n"
    "Network:\n"
    "  -4, -6               the HTTP instance's IP version\n"
    "  --resolve HOST:PORT:ADDR[,ADDR]  pin HOST to ADDR in the host's DNS table\n"
    "  --dns-server ADDR[:PORT]         DNS server of the controller's IP configuration\n"
    "                                   ([ADDR]:PORT for IPv6; repeatable)\n"
    "Check:\n"
    "  --check              what the firmware would meet for each URL, stage by stage\n"
    "  --check-head         with --check: HEAD requests only, no body read\n"
    "  --json               with --check: the report as one JSON document\n"
    "Boot:\n"
    "  --boot URL [ARG...]  download an EFI application into memory, LoadImage it from\n"
    "                       there and StartImage it with ARG... as its load options;\n"
    "                       its console output is shown (exit 0: it returned\n"
    "                       EFI_SUCCESS, 2: it could not be loaded, 1: anything else)\n"
    "  --driver FILE.efi    load this driver image instead of the built one\n"
    "  --secure-boot-db FILE   signature lists (efitools), or PEM/DER certificates, for\n"
    "                       \"db\"; turns Secure Boot on: LoadImage verifies every image\n"
    "  --secure-boot-dbx FILE  the same for \"dbx\": certificates or image hashes refused\n"
    "Other:\n"
    "  --demo               the main job: download from an in-process test origin\n"
    "  -h, --help           this text\n"
    "  --version            the program's version\n"
    "\n"
    "Exit codes (curl's): 0 success, 1 not an https URL, 2 bad command line, 3 malformed\n"
    "URL, 6 host not resolved, 7 connect failed, 22 status >= 400 with -f, 23 write\n"
    "error, 26 read error, 28 time-out, 35 TLS handshake failed, 47 too many\n"
    "redirects, 55 send failure, 56 receive failure, 59 unknown cipher, 60 peer\n"
    "certificate not trusted, 77 bad CA certificate file. With several URLs, the\n"
    "last transfer's.\n";

// The whole of `text` as a decimal number that fits T; false for anything
// else (nothing, a sign T lacks, trailing bytes, too large).
template <typename T>
bool ParseWholeNumber(std::string_view text, T &number) {
  // from_chars skips no blanks and takes no plus sign, and a minus only for a signed T. For "12x"
  // it stops at the x, so `end` falls short and the result is false, yet `number` already holds
  // 12: callers must not use it after a failure.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// Parses into a wider type first, so that 65536 is refused rather than wrapped to 0. Port 0
// passes; a caller that cannot use it has to test for it, as ParseDnsServer does. `port` is left
// alone on failure.
bool ParsePort(std::string_view text, std::uint16_t &port) {
  unsigned value = 0;
  if (!ParseWholeNumber(text, value) || value > 65535) {
    return false;
  }
  port = static_cast<std::uint16_t>(value);
  return true;
}

// inet_pton returns 1 only for a complete dotted address, 0 for other text, so a host name is
// never looked up here.
bool IsIpv4(const std::string &text) {
  in_addr a{};
  return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// Brackets are not part of the form inet_pton reads, so callers strip them first.
bool IsIpv6(const std::string &text) {
  in6_addr a{};
  return inet_pton(AF_INET6, text.c_str(), &a) == 1;
}

// "[::1]" becomes "::1". Text with only one of the brackets comes back unchanged and then fails
// the address test of the caller.
std::string Unbracket(std::string text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

// Cuts at any one character of `separators` and drops empty pieces: "a,,b," at "," gives a and b.
// Text made of separators alone gives an empty list, which callers that need a piece must check
// for.
std::vector<std::string> Split(std::string_view text, std::string_view separators) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : text) {
    if (separators.find(c) != std::string_view::npos) {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

std::optional<ResolveEntry> ParseResolve(const std::string &text) {
  // HOST:PORT:ADDR where ADDR may itself hold colons (IPv6), so the host and
  // port come from the first two colons.
  std::size_t first = text.find(':');
  // A colon at position 0 would mean an empty host.
  if (first == std::string::npos || first == 0) return std::nullopt;
  std::size_t second = text.find(':', first + 1);
  if (second == std::string::npos) return std::nullopt;
  ResolveEntry entry;
  entry.host = text.substr(0, first);
  // The port is the text strictly between the two colons: in "h:443:::1" they are at 1 and 5, so
  // three characters from position 2.
  if (!ParsePort(std::string_view(text).substr(first + 1, second - first - 1), entry.port)) {
    return std::nullopt;
  }
  for (const std::string &part : Split(std::string_view(text).substr(second + 1), ",")) {
    std::string address = Unbracket(part);
    if (!IsIpv4(address) && !IsIpv6(address)) return std::nullopt;
    entry.addresses.push_back(address);
  }
  // "h:443:" reaches this point, because Split returns nothing for an empty rest and the loop
  // never ran.
  if (entry.addresses.empty()) return std::nullopt;
  return entry;
}

// Accepts a bare address, IPv4 with a port, or bracketed IPv6 with a port. Host names are refused.
std::optional<DnsServer> ParseDnsServer(const std::string &text) {
  DnsServer server;
  // The bare form has to be tried first: "::1" holds colons that the split below would take for a
  // port separator. The port stays 0, which stands for the standard one.
  if (IsIpv4(text) || IsIpv6(text)) {
    server.address = text;
    server.ipv6 = IsIpv6(text);
    return server;
  }
  std::string host;
  std::string port;
  if (!text.empty() && text.front() == '[') {
    // In "[::1]:53" the pair is found at 4, so the host is the three characters from 1 and the
    // port starts at 6. A bracketed address without a port is refused.
    std::size_t close = text.find("]:");
    if (close == std::string::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    if (!IsIpv6(host)) return std::nullopt;
  } else {
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (!IsIpv4(host)) return std::nullopt;
  }
  // An explicit 0 is refused because in DnsServer that value already means that no port was given.
  if (!ParsePort(port, server.port) || server.port == 0) return std::nullopt;
  server.address = host;
  server.ipv6 = IsIpv6(host);
  return server;
}

// Takes a copy because it trims and lowers the name in place. Blanks around the name and its
// letter case are ignored, so " Transfer-ENCODING " is recognised too.
bool IsTransferEncoding(std::string name) {
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  std::size_t begin = name.find_first_not_of(" \t");
  name.erase(0, begin == std::string::npos ? name.size() : begin);
  // The cast to unsigned char matters: tolower is undefined for the negative values a plain char
  // may hold.
  for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == "transfer-encoding";
}

// Binary mode keeps each byte as stored; leaving out line ends is up to Apply. If the file cannot
// be opened, `out` keeps its former content.
bool ReadWholeFile(const std::string &path, std::string &out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Reads the descriptor until end of input, since a pipe may deliver the data in many short pieces.
// Empty input is a success with an empty string.
bool ReadStandardInput(std::string &out) {
  out.clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0) return true;
    // An interrupted read gives -1 with EINTR; it passes this test and the next one, and the loop
    // reads again.
    if (n < 0 && errno != EINTR) return false;
    if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
  }
}

// Options that take a value, by every spelling.
enum class Valued {
  // A new value needs a row in ValuedOptions for each spelling and a case in Apply.
  kOutput, kRequest, kHeader, kData, kCacert, kSiglist, kCiphers, kTimeout,
  kResolve, kDnsServer, kKeylog, kMaxRedirs, kDataBinary, kDataRaw,
  kDriver, kSecureBootDb, kSecureBootDbx,
};

// Maps each spelling, dashes included, to its option. Spellings that behave alike share a value,
// while --data-binary and --data-raw have their own because Apply treats '@' and line ends
// differently for them. The table is built on the first call, and the reference lets callers
// compare find() with end() of the same map.
const std::map<std::string, Valued> &ValuedOptions() {
  static const std::map<std::string, Valued> table = {
      {"-o", Valued::kOutput},        {"--output", Valued::kOutput},
      {"-X", Valued::kRequest},       {"--request", Valued::kRequest},
      {"-H", Valued::kHeader},        {"--header", Valued::kHeader},
      {"-d", Valued::kData},          {"--data", Valued::kData},
      {"--data-ascii", Valued::kData}, {"--data-binary", Valued::kDataBinary},
      {"--data-raw", Valued::kDataRaw},
      {"--cacert", Valued::kCacert},  {"--ca-siglist", Valued::kSiglist},
      {"--ciphers", Valued::kCiphers}, {"--timeout", Valued::kTimeout},
      {"--resolve", Valued::kResolve}, {"--dns-server", Valued::kDnsServer},
      {"--keylog", Valued::kKeylog},  {"--max-redirs", Valued::kMaxRedirs},
      {"--driver", Valued::kDriver},  {"--secure-boot-db", Valued::kSecureBootDb},
      {"--secure-boot-dbx", Valued::kSecureBootDbx},
  };
  return table;
}

// Flags set a fixed value, so repeating one changes nothing, and of -4 and -6 the later wins.
// ParseOptions looks here before ValuedOptions, and a spelling in both tables would never take its
// value. Short flags are looked up letter by letter, so a group such as "-sf" needs no row of its
// own.
const std::map<std::string, std::function<void(FetchOptions &)>> &Flags() {
  static const std::map<std::string, std::function<void(FetchOptions &)>> table = {
      {"-i", [](FetchOptions &o) { o.include_headers = true; }},
      {"--include", [](FetchOptions &o) { o.include_headers = true; }},
      {"-I", [](FetchOptions &o) { o.head = true; }},
      {"--head", [](FetchOptions &o) { o.head = true; }},
      {"-k", [](FetchOptions &o) { o.insecure = true; }},
      {"--insecure", [](FetchOptions &o) { o.insecure = true; }},
      {"--no-verify-host", [](FetchOptions &o) { o.no_verify_host = true; }},
      {"-4", [](FetchOptions &o) { o.ip_version = IpVersion::kIpv4; }},
      {"--ipv4", [](FetchOptions &o) { o.ip_version = IpVersion::kIpv4; }},
      {"-6", [](FetchOptions &o) { o.ip_version = IpVersion::kIpv6; }},
      {"--ipv6", [](FetchOptions &o) { o.ip_version = IpVersion::kIpv6; }},
      {"--pipeline", [](FetchOptions &o) { o.pipeline = true; }},
      {"-f", [](FetchOptions &o) { o.fail = true; }},
      {"--fail", [](FetchOptions &o) { o.fail = true; }},
      {"--fail-early", [](FetchOptions &o) { o.fail_early = true; }},
      {"-L", [](FetchOptions &o) { o.location = true; }},
      {"--location", [](FetchOptions &o) { o.location = true; }},
      {"-s", [](FetchOptions &o) { o.silent = true; }},
      {"--silent", [](FetchOptions &o) { o.silent = true; }},
      {"-v", [](FetchOptions &o) { o.verbose = true; }},
      {"--verbose", [](FetchOptions &o) { o.verbose = true; }},
      {"--demo", [](FetchOptions &o) { o.demo = true; }},
      {"--check", [](FetchOptions &o) { o.check = true; }},
      {"--check-head", [](FetchOptions &o) { o.check_head = true; }},
      {"--json", [](FetchOptions &o) { o.json = true; }},
      {"-h", [](FetchOptions &o) { o.help = true; }},
      {"--help", [](FetchOptions &o) { o.help = true; }},
      {"--version", [](FetchOptions &o) { o.version = true; }},
  };
  return table;
}

// Applies one valued option; an error message, or "" when it was taken.
OptionError Apply(Valued which, const std::string &name, const std::string &value, FetchOptions &o) {
  // Builds a command line error with code 2, led by the option as the user spelled it, such as
  // "--timeout: expected ...".
  auto bad = [&](const std::string &why) { return OptionError{2, name + ": " + why}; };
  switch (which) {
    case Valued::kOutput:
      // Kept in order, because the position in this list decides which URL the file belongs to.
      o.outputs.push_back(value);
      break;
    case Valued::kRequest:
      // An empty method is the value that lets GET, HEAD or POST be picked, so an explicit ""
      // would look as if -X had not been given.
      if (value.empty()) return bad("empty method");
      o.method = value;
      break;
    case Valued::kHeader: {
      std::size_t colon = value.find(':');
      // Only the name must be there: "Accept:" passes, for that form drops a default field, while
      // "Accept" and ": x" are refused.
      if (colon == std::string::npos || colon == 0) return bad("expected 'Name: value', got '" + value + "'");
      if (IsTransferEncoding(value.substr(0, colon))) {
        return bad("Transfer-Encoding is refused: the request body is framed by Content-Length");
      }
      o.headers.push_back(value);
      break;
    }
    case Valued::kData:
    case Valued::kDataBinary:
    case Valued::kDataRaw: {
      // As curl: "@FILE" (or "@-", standard input) names the data except for
      // --data-raw; -d leaves the file's carriage returns and line feeds out,
      // --data-binary sends every byte.
      std::string piece = value;
      // `piece` starts as the literal value and is replaced only when a file is read, so
      // --data-raw "@x" sends the two characters "@x".
      if (which != Valued::kDataRaw && !value.empty() && value.front() == '@') {
        const std::string file = value.substr(1);
        if (!(file == "-" ? ReadStandardInput(piece) : ReadWholeFile(file, piece))) {
          // An unreadable file has its own exit code, 26, so this does not go through bad().
          return OptionError{26, name + ": cannot read " + file};
        }
        // Applies to file content only; line breaks typed into the argument itself are kept.
        if (which == Valued::kData) std::erase_if(piece, [](char c) { return c == '\r' || c == '\n'; });
      }
      // Several join with '&', as curl joins form fields.
      o.data = o.data ? *o.data + "&" + piece : piece;
      break;
    }
    case Valued::kCacert:
      o.cacert_files.push_back(value);
      break;
    case Valued::kSiglist:
      o.siglist_files.push_back(value);
      break;
    case Valued::kCiphers: {
      // "A:B, C" gives A, B and C; the blank after the comma only makes an empty piece, which
      // Split drops.
      std::vector<std::string> names = Split(value, ":, ");
      if (names.empty()) return bad("empty cipher list");
      // A repeated option adds to the list rather than replacing it, and the order given is kept.
      o.ciphers.insert(o.ciphers.end(), names.begin(), names.end());
      break;
    }
    case Valued::kTimeout: {
      std::uint64_t seconds = 0;
      // The unsigned type already refuses "-1", and the whole-text rule refuses "1.5" and "30s";
      // only 0 needs a test of its own.
      if (!ParseWholeNumber(value, seconds) || seconds == 0) {
        return bad("expected a whole number of seconds above 0, got '" + value + "'");
      }
      o.timeout_seconds = seconds;
      break;
    }
    case Valued::kResolve: {
      std::optional<ResolveEntry> entry = ParseResolve(value);
      if (!entry) return bad("expected HOST:PORT:ADDR[,ADDR...], got '" + value + "'");
      o.resolve.push_back(*entry);
      break;
    }
    case Valued::kDnsServer:
      // One option may carry several servers separated by commas, and a repeated option appends
      // further ones in order.
      for (const std::string &part : Split(value, ",")) {
        std::optional<DnsServer> server = ParseDnsServer(part);
        if (!server) return bad("expected ADDR, ADDR:PORT or [ADDR]:PORT, got '" + part + "'");
        o.dns_servers.push_back(*server);
      }
      break;
    case Valued::kMaxRedirs: {
      long long count = 0;
      // A signed type is needed for -1, the one negative value with a meaning; -2 and below are
      // refused.
      if (!ParseWholeNumber(value, count) || count < -1) {
        return bad("expected a whole number, or -1 for no limit, got '" + value + "'");
      }
      o.max_redirs = count;
      break;
    }
    case Valued::kKeylog:
      // An empty name equals the field's initial value and would pass for an option that was not
      // given.
      if (value.empty()) return bad("empty file name");
      o.keylog = value;
      break;
    case Valued::kDriver:
      if (value.empty()) return bad("empty file name");
      o.driver_file = value;
      break;
    case Valued::kSecureBootDb:
      o.secure_boot_db_files.push_back(value);
      break;
    case Valued::kSecureBootDbx:
      o.secure_boot_dbx_files.push_back(value);
      break;
  }
  // The 0 must be written out: OptionError starts with exit_code 2, and the callers tell success
  // from failure by the code, not by the message.
  return OptionError{0, ""};
}

}  // namespace

const char *UsageText() { return kUsage; }

// On failure the result holds the error together with whatever options were taken before it, so
// callers must look at `error` first.
ParsedOptions ParseOptions(const std::vector<std::string> &args) {
  ParsedOptions result;
  FetchOptions &o = result.options;
  // Stores the error and hands back the result in one expression, so each failed test can leave
  // the function with a single return.
  auto fail = [&](OptionError error) {
    result.error = std::move(error);
    return result;
  };
  // An option that takes a value: `attached` when the value came in the same
  // argument, else the next argument is the value.
  auto apply_valued = [&](const std::string &name, const std::optional<std::string> &attached,
                          std::size_t &i) -> OptionError {
    auto valued = ValuedOptions().find(name);
    if (valued == ValuedOptions().end()) return {2, "unknown option " + name};
    std::string value;
    if (attached) {
      value = *attached;
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like. That lets "--max-redirs -1" work, and
      // it also means that "-o -s" names a file "-s". `i` is a reference into the main loop, so
      // the value is not read again as an argument.
      value = args[++i];
    } else {
      return {2, name + " needs a value"};
    }
    return Apply(valued->second, name, value, o);
  };
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    // A lone "-" and an empty argument are shorter than two characters and count as URLs, as does
    // everything after "--", a second "--" included.
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      o.urls.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    // What follows the URL is the application's, not ours.
    if (arg == "--boot" || arg.rfind("--boot=", 0) == 0) {
      std::size_t next = i + 1;
      // Only the separate form can lack its URL here; with "--boot=URL" the text after the seven
      // characters of "--boot=" is used.
      if (arg == "--boot" && next >= args.size()) return fail({2, "--boot needs a URL"});
      o.boot_url = arg == "--boot" ? args[next++] : arg.substr(7);
      // For "--boot URL a b", `next` has moved past the URL and the arguments are a and b. For
      // "--boot=URL a b" it still points at a. Options for this program therefore have to come
      // before --boot.
      o.boot_arguments.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
      break;
    }
    if (arg.rfind("--", 0) == 0) {
      std::string name = arg;
      std::optional<std::string> inline_value;
      // Only the first '=' separates, so "--data-raw=a=b" has the value "a=b". "--data-raw=" has
      // an empty value, which is still a value, and the next argument is not consumed.
      if (std::size_t eq = arg.find('='); eq != std::string::npos) {
        name = arg.substr(0, eq);
        inline_value = arg.substr(eq + 1);
      }
      if (auto flag = Flags().find(name); flag != Flags().end()) {
        if (inline_value) return fail({2, name + " takes no value"});
        flag->second(o);
        continue;
      }
      OptionError error = apply_valued(name, inline_value, i);
      if (error.exit_code != 0) return fail(error);
      continue;
    }
    // A group of short options: flags, possibly ended by one that takes a
    // value (the rest of the group, or the next argument).
    for (std::size_t k = 1; k < arg.size(); ++k) {
      std::string name = std::string("-") + arg[k];
      if (auto flag = Flags().find(name); flag != Flags().end()) {
        flag->second(o);
        continue;
      }
      std::optional<std::string> rest;
      // With no letters left, `rest` stays unset and the value comes from the next argument, as in
      // "-sfo file".
      if (k + 1 < arg.size()) rest = arg.substr(k + 1);
      OptionError error = apply_valued(name, rest, i);
      if (error.exit_code != 0) return fail(error);
      // The remaining letters were the value, so they must not be read as flags.
      break;
    }
  }
  // Comes before the tests below so that --help works without a URL. A malformed option anywhere
  // in the walk is still reported instead.
  if (o.help || o.version) return result;
  if (o.demo) {
    if (!o.urls.empty()) return fail({2, "--demo takes no URL"});
    return result;
  }
  // Stands ahead of the boot branch, so --json without --check is refused there as well.
  if ((o.check_head || o.json) && !o.check) return fail({2, "--check-head and --json go with --check"});
  if (o.boot_url) {
    // The boot URL is kept apart from `urls`, so an entry here is a URL given before --boot.
    if (!o.urls.empty()) return fail({2, "--boot takes one URL (the arguments after it are the application's)"});
    return result;
  }
  if (o.urls.empty()) return fail({2, "no URL given"});
  // `data` counts as given even when it is the empty string.
  if (o.check && (!o.outputs.empty() || o.data)) return fail({2, "--check writes no body and sends none: no -o or -d"});
  // Fewer files than URLs is fine, as the remaining bodies go to standard output; a surplus file
  // would have no body to receive.
  if (o.outputs.size() > o.urls.size()) return fail({2, "more -o than URLs"});
  if (o.head && o.data) return fail({2, "-I and -d do not go together"});
  // A redirect's next request would queue behind requests already sent, and
  // its answer would be read out of turn.
  if (o.pipeline && o.location) return fail({2, "--pipeline and -L do not go together"});
  return result;
}

}  // namespace tessaro::fetch
