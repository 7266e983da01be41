// What `tessaro-fetch --check` found for each URL: one record per stage a
// firmware download goes through (name, connect, tls, http, body), one per
// redirect hop with -L, and the verdict. The checker fills it in
// (check.cpp); check_text.cpp and check_json.cpp print it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaro::fetch {

enum class StageResult {
  kSkipped,  // not reached: an earlier stage failed
  kOk,
  kFail,
};

// What every stage has. A failed stage says what went wrong, what to change
// and the exit code it stands for (curl's, as a fetch would exit).
struct StageOutcome {
  StageResult result = StageResult::kSkipped;
  double seconds = 0;
  std::string error;   // what went wrong; "" unless failed
  std::string advice;  // one line: what to change
  int exit_code = 0;
};

struct NameStage {
  StageOutcome outcome;
  std::string host;
  int ip_version = 4;
  // "address literal", "host table" (--resolve), "DNS server" (--dns-server)
  // or "system resolver" (the host's resolv.conf).
  std::string source;
  std::vector<std::string> servers;    // the DNS servers asked, for "DNS server"
  std::vector<std::string> addresses;  // in the order found; the driver takes the first
};

struct ConnectStage {
  StageOutcome outcome;
  std::string address;  // the address the driver connected (or tried)
  std::uint16_t port = 0;
};

struct CipherProbe {
  std::string suite;  // IANA name
  bool accepted = false;
  std::string detail;  // why not, when refused
};

struct TlsStage {
  StageOutcome outcome;
  std::string version;    // "TLSv1.3"; "" before a handshake finished
  std::string suite;      // IANA name
  std::string ca_source;  // the driver's console line
  // "trusted", "not trusted", "not verified" (PcdTlsNoPeerVerify), or
  // "not reached".
  std::string certificate;
  std::string certificate_error;  // OpenSSL's verdict when not trusted
  std::string subject;            // of the certificate at fault
  std::string issuer;
  int depth = -1;  // of the certificate at fault in the chain, -1: none
  // "matches", "mismatch", "not verified" (PcdTlsNoHostVerify or
  // PcdTlsNoPeerVerify), or "not reached".
  std::string host_name;
  std::string verified_name;  // the name (or address) checked against the certificate
  std::vector<CipherProbe> ciphers;  // with --ciphers: one handshake per suite
};

struct HttpStage {
  StageOutcome outcome;
  std::string method;
  std::optional<std::uint64_t> status;  // none: no status line arrived
  std::string reason;
  // "Content-Length", "chunked", "to the close" or "none" (no body:
  // HEAD, 204, 304).
  std::string framing;
  std::optional<std::uint64_t> content_length;
  // Whether a second request went on the same connection; none when it was
  // not tried (the first failed).
  std::optional<bool> keeps_connection;
  std::string connection;  // what happened to the second request, in words
  std::optional<std::string> location;  // of a redirect
};

struct BodyStage {
  StageOutcome outcome;
  bool head_only = false;  // --check-head: no body was asked for
  std::optional<std::uint64_t> bytes;
  std::string sha256;  // lower-case hex; "" when no body was read whole
  double bytes_per_second = 0;
};

// One URL as the driver met it.
struct HopCheck {
  std::string url;
  // Failed when the URL itself is refused (not https://, malformed); the
  // stages are then not reached.
  StageOutcome url_outcome{StageResult::kOk};
  NameStage name;
  ConnectStage connect;
  TlsStage tls;
  HttpStage http;
  BodyStage body;
};

struct CheckVerdict {
  bool ok = true;
  // The first stage that failed ("name", "connect", "tls", "http", "body";
  // "url" for a URL the driver refuses to read), "" when ok.
  std::string stage;
  std::size_t hop = 0;  // 0: the URL given, 1...: the redirects that followed
  int exit_code = 0;
  std::string message;  // the advice of that stage
};

struct UrlCheck {
  std::string url;
  std::vector<HopCheck> hops;  // the URL, then each redirect -L followed
  CheckVerdict verdict;
};

// The verdict: the first failed stage, hop by hop, in stage order.
CheckVerdict JudgeUrl(const UrlCheck &check);

// "ok", "fail", "skipped".
const char *StageResultName(StageResult result);

// The platform every URL of a run was checked on.
struct CheckPlatform {
  std::string driver;  // the driver image file loaded; "" for the driver linked into the tool
  bool secure_boot = false;
};

// The report in its two forms: a short table per URL (after a line naming
// the driver image, when one was loaded), or one JSON document (version
// kCheckReportVersion, documented in the README).
inline constexpr int kCheckReportVersion = 1;
std::string RenderCheckPlatformText(const CheckPlatform &platform);
std::string RenderCheckText(const std::vector<UrlCheck> &checks);
std::string RenderCheckJson(const std::vector<UrlCheck> &checks, const CheckPlatform &platform, int exit_code);

}  // namespace tessaro::fetch
