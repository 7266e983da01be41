/*
 * A small HTTPS server on a loopback address that serves generated content and deliberately
 * awkward responses, and records what clients sent. Start prepares the TLS context and the
 * listening socket and runs AcceptLoop on its own thread; that loop gives each accepted connection
 * a thread in Serve. Serve collects decrypted bytes, cuts requests out of them with Parse, and
 * lets Handle write the answer into a buffering Stream; the returned After value decides how the
 * connection goes on or ends. The mutex guards the live connections and the records, which tests
 * read as copies. Stop wakes and joins all these threads before it frees what they share.
 */
#include "host/testing/origin_server.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace tessaro::origin {

// ---------------------------------------------------------------- content

namespace {

constexpr std::uint64_t kSeedSalt = 0x5445535341524f21ULL;
constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ULL;

// A bijective scrambling of 64 bits: xor-shifts and multiplications by odd constants can each be
// undone, so different inputs give different outputs.
inline std::uint64_t Mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Defines the content stream: each block of 8 positions shares one mixed word, read from its
// lowest byte up. Position 10 lies in block 1, so it takes word number 2 shifted right by 16 bits.
// A byte depends on key and position alone, so content can be produced from any offset.
inline std::uint8_t KeyedByte(std::uint64_t key, std::uint64_t position) {
  return static_cast<std::uint8_t>(Mix(key + (position / 8 + 1) * kGolden) >> (8 * (position % 8)));
}

}  // namespace

// Gives the same bytes as ContentByte for each position, but a word at a time. Offset 13 with 20
// bytes: 3 single bytes reach position 16, two whole words cover 16 to 31, and one single byte at
// 32 finishes.
void FillContent(std::uint64_t seed, std::uint64_t offset, std::span<std::uint8_t> out) {
  const std::uint64_t key = Mix(seed ^ kSeedSalt);
  std::size_t i = 0;
  const std::size_t n = out.size();
  std::uint64_t p = offset;
  for (; i < n && p % 8 != 0; ++i, ++p) out[i] = KeyedByte(key, p);
  const std::size_t words = (n - i) / 8;
  std::uint8_t *dst = out.data() + i;
  // The block number plus one, as in KeyedByte; p is a multiple of 8 here unless the output is
  // already full.
  const std::uint64_t first = p / 8 + 1;
  for (std::size_t k = 0; k < words; ++k) {
    std::uint64_t v = Mix(key + (first + k) * kGolden);
    // The stream is defined lowest byte first, so a big-endian host swaps before copying the word
    // to memory.
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    // memcpy because the destination need not be aligned for a 64-bit store.
    std::memcpy(dst + 8 * k, &v, 8);
  }
  i += words * 8;
  p += words * 8;
  for (; i < n; ++i, ++p) out[i] = KeyedByte(key, p);
}

std::uint8_t ContentByte(std::uint64_t seed, std::uint64_t position) {
  return KeyedByte(Mix(seed ^ kSeedSalt), position);
}

std::string MakeContent(std::uint64_t size, std::uint64_t seed) {
  std::string s(size, '\0');
  FillContent(seed, 0, std::span(reinterpret_cast<std::uint8_t *>(s.data()), s.size()));
  return s;
}

// Hashes the content in pieces of at most 1 MiB, so that a huge size needs little memory, and
// remembers the result by size and seed for the whole process.
std::string ContentSha256(std::uint64_t size, std::uint64_t seed) {
  static std::mutex mutex;
  static std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> cache;
  {
    // The lock covers the lookup and the copy of the result, not the hashing, so a long digest
    // does not hold up other connections. Two threads may compute the same digest at once; both
    // get the same value and the later emplace changes nothing.
    std::lock_guard lock(mutex);
    if (auto it = cache.find({size, seed}); it != cache.end()) return it->second;
  }
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<std::uint8_t> piece(std::min<std::uint64_t>(size, 1 << 20));
  for (std::uint64_t done = 0; done < size;) {
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - done));
    FillContent(seed, done, std::span(piece.data(), k));
    EVP_DigestUpdate(ctx, piece.data(), k);
    done += k;
  }
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  std::lock_guard lock(mutex);
  cache.emplace(std::pair{size, seed}, hex);
  return hex;
}

// Reads a decimal count with an optional binary suffix: "16k" gives 16384. Empty text, a lone
// suffix, a sign or trailing characters give no value.
std::optional<std::uint64_t> ParseSize(std::string_view text) {
  std::uint64_t multiplier = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'k': case 'K': multiplier = 1ULL << 10; break;
      case 'm': case 'M': multiplier = 1ULL << 20; break;
      case 'g': case 'G': multiplier = 1ULL << 30; break;
      default: break;
    }
    if (multiplier != 1) text.remove_suffix(1);
  }
  std::uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Tested by division, before the multiplication could wrap. With the suffix g, 17179869183 is
  // the largest value that passes.
  if (value > UINT64_MAX / multiplier) return std::nullopt;
  return value * multiplier;
}

// ---------------------------------------------------------------- HTTP parsing

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The list is lowered before comparing, so the token must be given in lower case. Whole elements
// are compared: "closed" does not match "close".
bool HasToken(std::string_view list, std::string_view token) {
  std::string lowered = Lower(list);
  std::string_view rest = lowered;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    if (Trim(rest.substr(0, comma)) == token) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

constexpr std::size_t kMaxHeader = 64 * 1024;

// What Parse found at the front of the input. An incomplete result with a non-zero header_length
// has its method, target and header flags filled in already; only the body is missing.
struct Request {
  enum class State { kIncomplete, kComplete, kBad };
  State state = State::kIncomplete;
  int bad_status = 400;
  std::size_t length = 0;         // bytes of the whole request
  std::size_t header_length = 0;  // through the empty line; 0 while not yet seen
  std::string method, target;
  bool http10 = false;
  bool keep_alive = true;
  bool expect_continue = false;
};

// Length of a chunked body starting at `body`, 0 while incomplete, SIZE_MAX when malformed.
std::size_t ChunkedLength(std::string_view body) {
  std::size_t pos = 0;
  for (;;) {
    std::size_t eol = body.find("\r\n", pos);
    // A size line needs few bytes, so more than 4096 without a line end is treated as malformed
    // instead of being waited for.
    if (eol == std::string_view::npos) return body.size() - pos > 4096 ? SIZE_MAX : 0;
    std::string_view line = body.substr(pos, eol - pos);
    // Drops a chunk extension such as ";n=3"; without a semicolon the whole line stays.
    line = line.substr(0, line.find(';'));
    line = Trim(line);
    std::uint64_t size = 0;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
    if (line.empty() || ec != std::errc() || end != line.data() + line.size()) return SIZE_MAX;
    pos = eol + 2;
    if (size == 0) {
      // For "5\r\nhello\r\n0\r\n\r\n" the first chunk ends at 10, the zero line at 13 and the
      // empty line at 15, which is returned. A complete body is at least 5 bytes long, so 0 is
      // free to mean incomplete.
      for (;;) {  // trailer section up to the empty line
        std::size_t e = body.find("\r\n", pos);
        if (e == std::string_view::npos) return 0;
        bool empty = e == pos;
        pos = e + 2;
        if (empty) return pos;
      }
    }
    // The first test also keeps size + 2 from wrapping for a huge announced size.
    if (size > body.size() || body.size() - pos < size + 2) return 0;
    if (body.substr(pos + size, 2) != "\r\n") return SIZE_MAX;
    pos += size + 2;
  }
}

// Looks at the input from the start of a request and can be called again with more bytes; nothing
// is kept between calls. Bytes beyond the request are left alone, as they may belong to the next
// one.
Request Parse(std::string_view in) {
  Request r;
  std::size_t end = in.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    // While the empty line has not come, the header may still be growing; the limit stops one that
    // never ends from filling memory.
    if (in.size() > kMaxHeader) {
      r.state = Request::State::kBad;
      r.bad_status = 431;
    }
    return r;
  }
  r.header_length = end + 4;
  auto bad = [&r] {
    r.state = Request::State::kBad;
    return r;
  };

  std::string_view head = in.substr(0, end);
  std::size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  std::size_t sp1 = line.find(' ');
  std::size_t sp2 = line.rfind(' ');
  // First and last space must differ, or a part is missing. In "GET /a HTTP/1.1" they are at 3 and
  // 6, which leaves "/a" between them. Extra spaces end up inside the target and are refused
  // further down.
  if (sp1 == std::string_view::npos || sp1 == sp2 || sp1 == 0) return bad();
  r.method = std::string(line.substr(0, sp1));
  r.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  std::string_view version = line.substr(sp2 + 1);
  if (version == "HTTP/1.0") {
    r.http10 = true;
    // HTTP/1.0 closes by default and HTTP/1.1 stays open; the Connection header can change either
    // below.
    r.keep_alive = false;
  } else if (version != "HTTP/1.1") {
    return bad();
  }
  if (r.target.empty() || r.target.find(' ') != std::string::npos) return bad();

  std::optional<std::uint64_t> content_length;
  bool chunked = false, has_host = false;
  std::string_view fields = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
  while (!fields.empty()) {
    std::size_t next = fields.find("\r\n");
    std::string_view field = fields.substr(0, next);
    fields = next == std::string_view::npos ? std::string_view() : fields.substr(next + 2);
    std::size_t colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0) return bad();
    std::string_view raw_name = field.substr(0, colon);
    // Refuses a blank before the colon and also a folded continuation line, which starts with one.
    if (raw_name.find_first_of(" \t") != std::string_view::npos) return bad();
    std::string name = Lower(raw_name);
    std::string_view value = Trim(field.substr(colon + 1));
    if (name == "content-length") {
      std::uint64_t v = 0;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
      if (value.empty() || ec != std::errc() || p != value.data() + value.size()) return bad();
      // Repeating the same length is harmless, but two different ones leave the end of the body
      // undefined.
      if (content_length && *content_length != v) return bad();
      content_length = v;
    } else if (name == "transfer-encoding") {
      std::string lowered = Lower(value);
      // The length of the body can be found only if chunked is the final coding: "gzip, chunked"
      // passes, "chunked, gzip" gets 501.
      if (lowered.size() < 7 || lowered.compare(lowered.size() - 7, 7, "chunked") != 0) {
        r.bad_status = 501;
        return bad();
      }
      chunked = true;
    } else if (name == "connection") {
      if (HasToken(value, "close")) r.keep_alive = false;
      if (r.http10 && HasToken(value, "keep-alive")) r.keep_alive = true;
    } else if (name == "expect") {
      r.expect_continue = Lower(value) == "100-continue";
    } else if (name == "host") {
      has_host = true;
    }
  }
  if (!r.http10 && !has_host) return bad();
  // With both headers present there would be two answers to where the next request starts, so the
  // request is refused.
  if (chunked && content_length) return bad();

  std::string_view body = in.substr(r.header_length);
  if (chunked) {
    std::size_t n = ChunkedLength(body);
    if (n == SIZE_MAX) return bad();
    // Still incomplete, which is the initial state; the header fields found so far go back with
    // it.
    if (n == 0) return r;
    r.length = r.header_length + n;
  } else {
    std::uint64_t n = content_length.value_or(0);
    if (body.size() < n) return r;
    r.length = r.header_length + static_cast<std::size_t>(n);
  }
  r.state = Request::State::kComplete;
  return r;
}

// Values are kept as written, without percent-decoding. "a=1&b&a=2" gives a the value 2, since the
// later one wins, and b an empty value.
std::map<std::string, std::string> ParseQuery(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    std::size_t eq = item.find('=');
    if (!item.empty())
      out[std::string(item.substr(0, eq))] = eq == std::string_view::npos ? "" : std::string(item.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned value = 0;
    // Both digits must exist and be consumed: "%3F" becomes "?", while "%3", "%zz" and "%3g" are
    // copied unchanged.
    if (text[i] == '%' && i + 2 < text.size() &&
        std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr == text.data() + i + 3) {
      out += static_cast<char>(value);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

const char *Reason(int code) {
  switch (code) {
    case 100: return "Continue";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 413: return "Content Too Large";
    case 418: return "I'm a teapot";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
  }
}

// Accepts numeric addresses only, so a host name fails. On success the output is a socket address
// ready for bind, except for the port, which the clearing leaves at 0.
bool IsLoopback(const std::string &address, sockaddr_storage *out, socklen_t *out_len) {
  std::memset(out, 0, sizeof *out);
  auto *v4 = reinterpret_cast<sockaddr_in *>(out);
  auto *v6 = reinterpret_cast<sockaddr_in6 *>(out);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    *out_len = sizeof *v4;
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    *out_len = sizeof *v6;
    return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
  }
  return false;
}

// Empties the thread's error queue while joining its entries, so the next failure starts with a
// clean one.
std::string OpenSslError() {
  std::string out;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out;
}

[[noreturn]] void Fail(const std::string &what) {
  std::string detail = OpenSslError();
  throw std::runtime_error("test origin: " + what + (detail.empty() ? "" : ": " + detail));
}

// TLS 1.2 names in the IANA style contain "_WITH_", TLS 1.3 names do not: TLS_AES_128_GCM_SHA256
// is one of the latter. OpenSSL configures the two groups through separate calls.
bool IsTls13Suite(std::string_view name) {
  return name.starts_with("TLS_") && name.find("_WITH_") == std::string_view::npos;
}

// Splits `list` into TLS 1.3 suites and a TLS 1.2 cipher string in OpenSSL's
// names, translating IANA names so callers may use the names a client uses.
std::pair<std::string, std::string> SplitCiphers(const std::string &list) {
  std::map<std::string, std::string> iana;
  if (SSL_CTX *probe = SSL_CTX_new(TLS_method())) {
    // Enables as much as the library offers, at security level 0, because suites missing from this
    // probe would also be missing from the translation table.
    if (SSL_CTX_set_cipher_list(probe, "ALL:COMPLEMENTOFALL:@SECLEVEL=0") == 1) {
      STACK_OF(SSL_CIPHER) *all = SSL_CTX_get_ciphers(probe);
      for (int i = 0; i < sk_SSL_CIPHER_num(all); ++i) {
        const SSL_CIPHER *c = sk_SSL_CIPHER_value(all, i);
        iana[SSL_CIPHER_standard_name(c)] = SSL_CIPHER_get_name(c);
      }
    }
    SSL_CTX_free(probe);
  }
  // A failed probe only means that names stay untranslated, and its errors must not appear in a
  // later message.
  ERR_clear_error();
  std::string tls13, tls12;
  std::string_view rest = list;
  while (!rest.empty()) {
    std::size_t colon = rest.find_first_of(":,");
    std::string item(Trim(rest.substr(0, colon)));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (item.empty()) continue;
    std::string &target = IsTls13Suite(item) ? tls13 : tls12;
    // A name not in the table stays as it is, so OpenSSL's own names and cipher string keywords
    // work as well.
    if (&target == &tls12)
      if (auto it = iana.find(item); it != iana.end()) item = it->second;
    if (!target.empty()) target += ":";
    target += item;
  }
  return {tls13, tls12};
}

void BlockSigpipe() {
  // A peer that closes early must cost a write error, never the process.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  // The mask belongs to the calling thread, so AcceptLoop and Serve each block the signal for
  // themselves and the program's other threads keep their own setting.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

// ---------------------------------------------------------------- server

struct OriginServer::Connection {
  // Closed and set to -1 by Serve under the server's mutex, so that Stop can tell whether the
  // number still belongs to this connection.
  int fd = -1;
  std::uint64_t id = 0;
  std::thread thread;
  // Set as the thread's last step, after which joining it takes no noticeable time.
  std::atomic<bool> done{false};
};

OriginServer::OriginServer(OriginOptions options) : options_(std::move(options)) {}

OriginServer::~OriginServer() { Stop(); }

std::string OriginServer::Authority() const {
  bool v6 = options_.address.find(':') != std::string::npos;
  return (v6 ? "[" + options_.address + "]" : options_.address) + ":" + std::to_string(port_);
}

std::string OriginServer::Url(std::string_view path) const {
  return "https://" + Authority() + std::string(path);
}

// Goes from what can fail without side effects to what others can see: options, certificate, TLS
// context, socket, and the thread last. A failure throws before the thread exists.
void OriginServer::Start() {
  // The context pointer doubles as the "started" mark. It is set before most steps that can fail,
  // so after such a failure Stop, or the destructor, still has to clear it.
  if (ssl_ctx_ != nullptr) throw std::logic_error("test origin: started twice");
  sockaddr_storage addr;
  socklen_t addr_len = 0;
  if (!IsLoopback(options_.address, &addr, &addr_len))
    throw std::invalid_argument("test origin: not a loopback address: " + options_.address);

  if (options_.certificate_chain_pem.empty() != options_.private_key_pem.empty())
    throw std::invalid_argument("test origin: certificate and key go together");
  std::string chain = options_.certificate_chain_pem, key_pem = options_.private_key_pem;
  if (chain.empty()) {
    pki_ = MakePki(options_.host_names, options_.key_kind);
    chain = pki_.server_certificate_pem;
    key_pem = pki_.server_private_key_pem;
  }

  SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) Fail("SSL_CTX_new");
  ssl_ctx_ = ctx;
  int min = options_.tls_version == TlsVersion::kTls13 ? TLS1_3_VERSION : TLS1_2_VERSION;
  // A version setting that is neither of the two named ones leaves the range from TLS 1.2 to 1.3.
  int max = options_.tls_version == TlsVersion::kTls12 ? TLS1_2_VERSION : TLS1_3_VERSION;
  SSL_CTX_set_min_proto_version(ctx, min);
  SSL_CTX_set_max_proto_version(ctx, max);
  if (options_.require_client_certificate) {
    // SSL_VERIFY_PEER alone would let a client through that sends no certificate; the second flag
    // makes that a handshake failure.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  if (!options_.ciphers.empty()) {
    auto [tls13, tls12] = SplitCiphers(options_.ciphers);
    if (!tls13.empty() && SSL_CTX_set_ciphersuites(ctx, tls13.c_str()) != 1) Fail("TLS 1.3 suites " + tls13);
    if (!tls12.empty() && SSL_CTX_set_cipher_list(ctx, tls12.c_str()) != 1) Fail("TLS 1.2 ciphers " + tls12);
  }

  BIO *bio = BIO_new_mem_buf(chain.data(), static_cast<int>(chain.size()));
  // The first certificate in the PEM text is the server's own; those after it are sent along as
  // its chain.
  X509 *leaf = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  if (leaf == nullptr || SSL_CTX_use_certificate(ctx, leaf) != 1) {
    BIO_free(bio);
    X509_free(leaf);
    Fail("server certificate");
  }
  // The context holds its own reference, so ours is given up here.
  X509_free(leaf);
  while (X509 *extra = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    // The add0 call takes over the certificate when it succeeds, which is why only the failure
    // path frees it.
    if (SSL_CTX_add0_chain_cert(ctx, extra) != 1) {
      X509_free(extra);
      BIO_free(bio);
      Fail("chain certificate");
    }
  }
  ERR_clear_error();  // the loop above ends on "no start line"
  BIO_free(bio);
  bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  EVP_PKEY *key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // The last test catches a key that loads well but does not belong to the certificate, which
  // would otherwise surface at the first handshake.
  if (key == nullptr || SSL_CTX_use_PrivateKey(ctx, key) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    EVP_PKEY_free(key);
    Fail("server private key");
  }
  EVP_PKEY_free(key);

  listen_fd_ = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error(std::string("test origin: socket: ") + std::strerror(errno));
  int one = 1;
  // Lets a restarted server bind the same port while connections of the previous run are still in
  // TIME_WAIT.
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (addr.ss_family == AF_INET)
    reinterpret_cast<sockaddr_in *>(&addr)->sin_port = htons(options_.port);
  else
    reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_port = htons(options_.port);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), addr_len) != 0 || ::listen(listen_fd_, 128) != 0) {
    // Saved first, because close may overwrite errno.
    std::string error = std::strerror(errno);
    ::close(listen_fd_);
    listen_fd_ = -1;
    throw std::runtime_error("test origin: bind " + options_.address + ":" + std::to_string(options_.port) +
                             ": " + error);
  }
  sockaddr_storage bound;
  socklen_t bound_len = sizeof bound;
  // With port 0 the kernel picks a free one, and this is how the server learns which.
  getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&bound), &bound_len);
  port_ = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in *>(&bound)->sin_port
                                           : reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port);
  // The acceptor polls this descriptor, so it must exist before the thread starts; the same holds
  // for the cleared flag below, which a previous Stop left set.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  stopping_ = false;
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

// Ends the acceptor first, so that no connection can be added, then the connections, and only then
// frees the descriptors and the context they used. Without a started server it does nothing, so
// calling it twice is fine.
void OriginServer::Stop() {
  if (ssl_ctx_ == nullptr) return;
  stopping_ = true;
  if (acceptor_.joinable()) {
    std::uint64_t one = 1;
    // The acceptor waits in poll without a timeout, where the flag alone would go unnoticed; this
    // write wakes it.
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
    acceptor_.join();
  }
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard lock(mutex_);
    // A thread may be blocked reading or writing its socket; the shutdown makes that call return.
    // Under the lock, a descriptor that is not -1 has not been closed yet, so its number cannot
    // belong to something else.
    for (auto &c : live_)
      if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
    // Taken out of the member so that the joins run without the lock: Serve needs the same mutex
    // to finish, and joining while holding it would deadlock.
    live.swap(live_);
  }
  for (auto &c : live)
    if (c->thread.joinable()) c->thread.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  listen_fd_ = wake_fd_ = -1;
  SSL_CTX_free(static_cast<SSL_CTX *>(ssl_ctx_));
  ssl_ctx_ = nullptr;
}

// Runs on the acceptor's thread before a new connection is added, so finished threads do not pile
// up over a long run.
void OriginServer::ReapFinished() {
  std::vector<std::shared_ptr<Connection>> finished;
  {
    std::lock_guard lock(mutex_);
    // Moves the running connections to the front, which leaves the finished ones as one range to
    // take out.
    auto split = std::stable_partition(live_.begin(), live_.end(), [](auto &c) { return !c->done; });
    finished.assign(split, live_.end());
    live_.erase(split, live_.end());
  }
  for (auto &c : finished) c->thread.join();
}

void OriginServer::AcceptLoop() {
  BlockSigpipe();
  while (!stopping_) {
    // One wait covers both a new connection and the wake-up from Stop.
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (stopping_ || (fds[1].revents & POLLIN)) break;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // The client may have gone between poll and accept; one failed accept does not end the server.
    if (fd < 0) continue;
    int one = 1;
    // Output is already gathered in Stream, so holding back small segments would only add delay.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ReapFinished();
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    std::lock_guard lock(mutex_);
    // Set before the thread starts, because Serve reads the id without taking the lock.
    connection->id = next_connection_id_++;
    live_.push_back(connection);
    // The thread holds its own shared pointer, so the Connection survives even after it has left
    // the live list.
    connection->thread = std::thread([this, connection] { Serve(connection); });
  }
}

namespace {

// One connection's TLS stream with an output stage, so that small responses
// share records and large bodies go to OpenSSL in big writes.
class Stream {
 public:
  // The upper bound of 16 MiB also keeps the buffered length within the int that SSL_write takes.
  Stream(SSL *ssl, std::size_t capacity)
      : ssl_(ssl), capacity_(std::clamp<std::size_t>(capacity, 4096, 16 << 20)), buffer_(new std::uint8_t[capacity_]) {}

  bool ok() const { return ok_; }

  void Put(std::string_view data) {
    while (ok_ && !data.empty()) {
      // A failed flush empties the buffer too, so the copy below stays in bounds and the loop ends
      // at its next test.
      if (used_ == capacity_) Flush();
      std::size_t k = std::min(capacity_ - used_, data.size());
      std::memcpy(buffer_.get() + used_, data.data(), k);
      used_ += k;
      data.remove_prefix(k);
    }
  }

  void PutContent(std::uint64_t seed, std::uint64_t offset, std::uint64_t length) {
    while (ok_ && length > 0) {
      if (used_ == capacity_) Flush();
      std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(capacity_ - used_, length));
      // Generates straight into the output buffer, so a body of many gigabytes needs no memory
      // beyond it.
      FillContent(seed, offset, std::span(buffer_.get() + used_, k));
      used_ += k;
      offset += k;
      length -= k;
    }
  }

  // Sends what is buffered. The first failure sticks in ok_, and later output is dropped, so
  // callers can write a whole response and check once at the end.
  bool Flush() {
    if (ok_ && used_ > 0) {
      ERR_clear_error();
      ok_ = SSL_write(ssl_, buffer_.get(), static_cast<int>(used_)) > 0;
    }
    used_ = 0;
    return ok_;
  }

 private:
  SSL *ssl_;
  // Declared before buffer_ because members are initialized in this order and the allocation uses
  // the clamped value.
  std::size_t capacity_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t used_ = 0;
  bool ok_ = true;
};

// How the connection goes on after a response: read the next request, end it in order, end it with
// a TCP reset, or stay open without answering anything more.
enum class After { kKeepOpen, kClose, kReset, kStall };

// Borrows from Serve's variables and input buffer, so it is valid only during the call to Handle.
struct Exchange {
  const Request &request;
  std::string_view bytes;  // the whole request as received
  const std::map<std::string, std::string> &files;  // OriginOptions::files
};

// Adds a Connection header only where it departs from the protocol's default: for a close, and for
// an HTTP/1.0 client whose connection stays open.
void PutHead(Stream &out, int code, const std::vector<std::pair<std::string, std::string>> &fields, bool close,
             bool http10_keep_alive) {
  std::string head = "HTTP/1.1 " + std::to_string(code) + " " + Reason(code) + "\r\n";
  head += "Server: tessaro-test-origin\r\n";
  for (auto &[name, value] : fields) head += name + ": " + value + "\r\n";
  if (close)
    head += "Connection: close\r\n";
  else if (http10_keep_alive)
    head += "Connection: keep-alive\r\n";
  head += "\r\n";
  out.Put(head);
}

void PutSimple(Stream &out, const Request &r, int code, std::string_view body, std::string_view type, bool close,
               std::vector<std::pair<std::string, std::string>> fields = {}) {
  fields.emplace_back("Content-Type", std::string(type));
  fields.emplace_back("Content-Length", std::to_string(body.size()));
  PutHead(out, code, fields, close, r.http10 && !close);
  // A HEAD response announces the length of the body that GET would bring, but sends none.
  if (r.method != "HEAD") out.Put(body);
}

std::string Hex(std::uint64_t v) {
  // A 64-bit value has at most 16 hex digits, so the conversion always fits; 16384 gives "4000".
  char buf[17];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, 16);
  return std::string(buf, end);
}

// Query parameters choose the framing and, where wanted, a defect. They are all read before the
// head is written, so a bad one can still be answered with a proper 400.
After ServeContent(Stream &out, const Request &r, std::uint64_t size, bool chunked_path,
                   const std::map<std::string, std::string> &query) {
  auto get = [&query](const char *name) -> const std::string * {
    auto it = query.find(name);
    return it == query.end() ? nullptr : &it->second;
  };
  auto bad = [&](std::string_view why) {
    PutSimple(out, r, 400, std::string(why) + "\n", "text/plain", !r.keep_alive);
    return r.keep_alive ? After::kKeepOpen : After::kClose;
  };

  std::uint64_t seed = 0;
  if (auto *s = get("seed")) {
    auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), seed);
    if (ec != std::errc() || p != s->data() + s->size()) return bad("bad seed");
  }
  // Later settings override earlier ones: the path's default, then chunked, then chunk, then
  // framing, and at the end the rule for HTTP/1.0.
  enum class Framing { kLength, kChunked, kClose } framing = chunked_path ? Framing::kChunked : Framing::kLength;
  if (auto *c = get("chunked"); c && *c != "0") framing = Framing::kChunked;
  // The sizes are used in turn. A 5000-byte body with chunk=1k,2k goes out as 1024, 2048, 1024 and
  // the remaining 904 bytes.
  std::vector<std::uint64_t> chunks = {16 * 1024};
  if (auto *c = get("chunk")) {
    framing = Framing::kChunked;
    chunks.clear();
    std::string_view rest = *c;
    while (!rest.empty()) {
      std::size_t comma = rest.find(',');
      auto n = ParseSize(rest.substr(0, comma));
      if (!n || *n == 0) return bad("bad chunk size");
      chunks.push_back(*n);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    if (chunks.empty()) return bad("bad chunk size");
  }
  if (auto *f = get("framing")) {
    if (*f == "length") framing = Framing::kLength;
    else if (*f == "chunked") framing = Framing::kChunked;
    else if (*f == "close") framing = Framing::kClose;
    else return bad("bad framing");
  }
  // HTTP/1.0 has no chunked coding: the close of the connection ends the body instead.
  if (framing == Framing::kChunked && r.http10) framing = Framing::kClose;

  std::uint64_t limit = size;
  After cut = After::kClose;
  // reset comes second, so with both parameters present its position and its way of ending win.
  for (const char *name : {"truncate", "reset"}) {
    if (auto *t = get(name)) {
      auto n = ParseSize(*t);
      if (!n) return bad("bad cut");
      limit = std::min(*n, size);
      cut = std::string_view(name) == "reset" ? After::kReset : After::kClose;
    }
  }
  // A cut at or beyond the full size still counts: the bytes are all sent, but a chunked body
  // lacks its last chunk and the connection ends.
  const bool cutting = limit < size || get("truncate") || get("reset");
  const bool with_ext = get("ext") && *get("ext") != "0";
  const bool bad_chunk = get("badchunk") && *get("badchunk") != "0" && framing == Framing::kChunked;
  const bool with_trailer = get("trailer") && *get("trailer") != "0" && framing == Framing::kChunked;
  const bool close_after = !r.keep_alive || framing == Framing::kClose || (get("close") && *get("close") != "0");
  const bool head = r.method == "HEAD";

  // The digest costs one pass over the content the first time a size and seed
  // are asked for; sha=0 spares it when only the bytes matter.
  const bool with_digest = !(get("sha") && *get("sha") == "0");
  // Covers the full size even when the body is cut, so a client that received less can notice the
  // mismatch.
  const std::string digest = with_digest || with_trailer ? ContentSha256(size, seed) : std::string();
  std::vector<std::pair<std::string, std::string>> fields = {{"Content-Type", "application/octet-stream"}};
  if (with_digest) fields.emplace_back("X-Content-SHA256", digest);
  // Also the full size, whatever the limit: that is what makes a truncated body recognizable.
  if (framing == Framing::kLength) fields.emplace_back("Content-Length", std::to_string(size));
  if (framing == Framing::kChunked) fields.emplace_back("Transfer-Encoding", "chunked");
  if (with_trailer) fields.emplace_back("Trailer", "X-Trailer-SHA256");
  // A cut body announces nothing: the connection dies as a crashed server's would.
  PutHead(out, 200, fields, close_after, r.http10 && !close_after);
  // HEAD stops here, so cuts and framing defects do not apply to it.
  if (head) return close_after ? After::kClose : After::kKeepOpen;

  if (framing != Framing::kChunked) {
    out.PutContent(seed, 0, limit);
  } else {
    std::uint64_t sent = 0;
    std::size_t index = 0;
    while (sent < size && sent < limit) {
      std::uint64_t n = std::min(chunks[index % chunks.size()], size - sent);
      // Announces the whole chunk although a cut may fall inside it. With size 10000, chunk=4k and
      // truncate=5000, the second chunk announces 4096 bytes but carries 904, and the body ends
      // there.
      out.Put(Hex(n) + (with_ext ? ";n=" + std::to_string(index) : "") + "\r\n");
      std::uint64_t k = std::min(n, limit - sent);
      out.PutContent(seed, sent, k);
      sent += k;
      ++index;
      if (k < n) break;
      out.Put("\r\n");
      if (bad_chunk) {
        // A chunk size that is no number: the framing breaks after one chunk.
        out.Put("zz\r\n");
        return After::kClose;
      }
    }
    // A cut body must not get the zero chunk, or the client would take it for complete.
    if (!cutting) {
      out.Put("0" + (with_ext ? ";n=" + std::to_string(index) : std::string()) + "\r\n");
      if (with_trailer) out.Put("X-Trailer-SHA256: " + digest + "\r\n");
      out.Put("\r\n");
    }
  }
  if (cutting) return cut;
  return close_after ? After::kClose : After::kKeepOpen;
}

// Tries the paths in turn and writes exactly one final response, except for /stall, which writes
// none. Nothing is sent here directly; Serve flushes the stream afterwards.
After Handle(Stream &out, const Exchange &x) {
  const Request &r = x.request;
  const bool close = !r.keep_alive;
  const After after = close ? After::kClose : After::kKeepOpen;
  std::string_view target = r.target;
  std::string_view path = target.substr(0, target.find('?'));
  std::string_view query = target.size() > path.size() ? target.substr(path.size() + 1) : std::string_view();

  auto number_after = [&](std::string_view prefix) -> std::optional<std::uint64_t> {
    if (!path.starts_with(prefix)) return std::nullopt;
    // A number that does not parse looks the same as a different path, so "/bytes/abc" goes on
    // down the list and ends in the 404.
    return ParseSize(path.substr(prefix.size()));
  };

  if (auto n = number_after("/bytes/")) return ServeContent(out, r, *n, false, ParseQuery(query));
  if (auto n = number_after("/chunked/")) return ServeContent(out, r, *n, true, ParseQuery(query));
  if (auto n = number_after("/sha256/bytes/")) {
    auto q = ParseQuery(query);
    std::uint64_t seed = 0;
    if (auto it = q.find("seed"); it != q.end()) {
      auto [p, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), seed);
      if (ec != std::errc() || p != it->second.data() + it->second.size()) {
        PutSimple(out, r, 400, "bad seed\n", "text/plain", close);
        return after;
      }
    }
    PutSimple(out, r, 200, ContentSha256(*n, seed) + "\n", "text/plain", close);
    return after;
  }
  if (path == "/echo") {
    // Returns the request's bytes exactly as received, header and body, so a client can see what
    // it really sent.
    PutSimple(out, r, 200, x.bytes, "message/http", close);
    return after;
  }
  if (path.starts_with("/files/")) {
    // The name is looked up as written in the map given with the options; the file system is not
    // involved.
    auto file = x.files.find(std::string(path.substr(7)));
    if (file == x.files.end()) {
      PutSimple(out, r, 404, "no such file\n", "text/plain", close);
    } else {
      PutSimple(out, r, 200, file->second, "application/octet-stream", close);
    }
    return after;
  }
  if (path.starts_with("/status/")) {
    std::string_view digits = path.substr(8);
    int code = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    // 101 is left out because after it the connection would no longer speak HTTP.
    if (digits.size() != 3 || ec != std::errc() || p != digits.data() + digits.size() || code < 100 ||
        code == 101) {
      PutSimple(out, r, 400, "bad status code\n", "text/plain", close);
      return after;
    }
    if (code < 200) {
      // A 1xx status is interim, so a final 200 has to follow: /status/103 sends "103 Early Hints"
      // and then a complete 200 response.
      out.Put("HTTP/1.1 " + std::to_string(code) + " " + Reason(code) + "\r\n\r\n");
      code = 200;
    }
    // These two have no body by definition. Sending one would make the client read it as the start
    // of the next response.
    if (code == 204 || code == 304) {
      PutHead(out, code, {}, close, r.http10 && !close);
      return after;
    }
    std::vector<std::pair<std::string, std::string>> fields;
    if (code >= 300 && code < 400) fields.emplace_back("Location", "/");
    const std::string text = std::to_string(code) + " " + Reason(code) + "\n";
    if (ParseQuery(query).count("framing") != 0 && ParseQuery(query)["framing"] == "close") {
      // No framing field: the body ends with the connection.
      fields.emplace_back("Content-Type", "text/plain");
      PutHead(out, code, fields, true, false);
      if (r.method != "HEAD") out.Put(text);
      return After::kClose;
    }
    PutSimple(out, r, code, text, "text/plain", close, fields);
    return after;
  }
  if (path.starts_with("/redirect/")) {
    // /redirect/<code>?to=<location>: everything after "to=" is the Location,
    // percent-decoded, so it may hold a query of its own.
    std::string_view digits = path.substr(10);
    int code = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    // The length test comes with the parse, so "30" and "0302" are refused although both are
    // numbers.
    if (digits.size() != 3 || ec != std::errc() || p != digits.data() + digits.size() || code < 300 ||
        code > 399 || !query.starts_with("to=")) {
      PutSimple(out, r, 400, "bad redirect\n", "text/plain", close);
      return after;
    }
    PutSimple(out, r, code, std::to_string(code) + " " + Reason(code) + "\n", "text/plain", close,
              {{"Location", PercentDecode(query.substr(3))}});
    return after;
  }
  if (auto n = number_after("/chain/")) {
    // /chain/<N>: N redirects by relative references (302 unless ?code=C)
    // down to /chain/0, which answers 200 "chain end".
    auto q = ParseQuery(query);
    const std::string code = q.count("code") != 0 ? q["code"] : "302";
    if (*n == 0) {
      PutSimple(out, r, 200, "chain end\n", "text/plain", close);
    } else {
      // A relative reference replaces the last path segment, so "1" seen from /chain/2 leads to
      // /chain/1. The query is repeated to carry the code along: /chain/2?code=307 points to
      // "1?code=307".
      const std::string location = std::to_string(*n - 1) + (query.empty() ? "" : "?" + std::string(query));
      const int status = std::atoi(code.c_str());
      PutSimple(out, r, status, "next\n", "text/plain", close, {{"Location", location}});
    }
    return after;
  }
  if (path == "/not-http") {
    // A page without a status line or header, as a misconfigured server
    // sends, and the close that ends it.
    out.Put("<html><body>not an HTTP response</body></html>\n");
    return After::kClose;
  }
  // Puts nothing into the stream, but answers to earlier pipelined requests are still flushed by
  // Serve.
  if (path == "/stall") return After::kStall;
  PutSimple(out, r, 404, "404 Not Found\n", "text/plain", close);
  return after;
}

// Ends the sending side and reads away input; the descriptor itself stays open for the caller to
// close.
void DrainAndClose(int fd) {
  // Close gently: the client may still be sending (pipelined requests we will
  // not answer); closing with unread input would reset the connection and
  // could destroy the response it has not read yet.
  ::shutdown(fd, SHUT_WR);
  char sink[16384];
  // Both limits keep a client that never stops from holding the thread: at most 64 reads of 16
  // KiB, 1 MiB in total, each waited for at most one second.
  for (int rounds = 0; rounds < 64; ++rounds) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) break;
    if (::read(fd, sink, sizeof sink) <= 0) break;
  }
}

}  // namespace

// Runs one connection from handshake to close. The outer loop reads from TLS, the inner one
// answers every complete request in the buffer, and the responses go out together before the next
// read blocks.
void OriginServer::Serve(std::shared_ptr<Connection> connection) {
  BlockSigpipe();
  const int fd = connection->fd;
  SSL *ssl = SSL_new(static_cast<SSL_CTX *>(ssl_ctx_));
  ConnectionRecord record;
  record.id = connection->id;
  After ending = After::kClose;
  if (ssl != nullptr && SSL_set_fd(ssl, fd) == 1) {
    ERR_clear_error();
    if (SSL_accept(ssl) == 1) {
      record.tls_version = SSL_get_version(ssl);
      record.cipher = SSL_CIPHER_standard_name(SSL_get_current_cipher(ssl));
      // Null when the client sent no server name, in which case the record's field stays empty.
      if (const char *sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) record.server_name = sni;
    } else {
      record.handshake_error = OpenSslError();
      if (record.handshake_error.empty()) record.handshake_error = "handshake failed";
    }
  }
  {
    // Recorded whether or not the handshake succeeded, so tests can look at failed attempts too.
    // From here on the list holds a copy, separate from the local record.
    std::lock_guard lock(mutex_);
    connections_.push_back(record);
  }

  // The version is filled in only after a successful handshake, so it serves as the mark for one
  // here and at the end.
  if (!record.tls_version.empty()) {
    Stream out(ssl, options_.write_size);
    std::string in;
    // Offset of the first unanswered byte; moving it is cheaper than erasing each request from the
    // front of the buffer.
    std::size_t start = 0;
    std::size_t continued_at = SIZE_MAX;  // start of the request that got "100 Continue"
    std::uint64_t sequence = 0;
    bool stalled = false;
    std::vector<char> buffer(64 * 1024);
    for (bool open = true; open;) {
      while (!stalled && open) {
        // Made afresh on each turn. The views into the buffer stay valid through the inner loop,
        // because the buffer changes only after it.
        std::string_view pending(in.data() + start, in.size() - start);
        Request r = Parse(pending);
        if (r.state == Request::State::kIncomplete) {
          if (r.header_length > 0 && r.target.starts_with("/refuse-upload")) {
            // An upload the server will not take, answered before its body:
            // then the connection ends, gently (the rest of the body is read
            // and dropped) or, with reset=1, at once.
            const std::string body = "413 Content Too Large\n";
            PutHead(out, 413, {{"Content-Type", "text/plain"}, {"Content-Length", std::to_string(body.size())}},
                    true, false);
            out.Put(body);
            ending = r.target.find("reset=1") != std::string::npos ? After::kReset : After::kClose;
            open = false;
            break;
          }
          if (r.header_length > 0 && r.expect_continue && continued_at != start) {
            out.Put("HTTP/1.1 100 Continue\r\n\r\n");
            continued_at = start;
          }
          break;
        }
        if (r.state == Request::State::kBad) {
          // After a malformed request the start of the next one is unknown, so the connection
          // closes with the error response.
          std::string body = std::to_string(r.bad_status) + " " + Reason(r.bad_status) + "\n";
          PutHead(out, r.bad_status,
                  {{"Content-Type", "text/plain"}, {"Content-Length", std::to_string(body.size())}}, true, false);
          out.Put(body);
          open = false;
          break;
        }
        std::string_view bytes = pending.substr(0, r.length);
        {
          std::lock_guard lock(mutex_);
          // Recorded before the handler runs, so a client that has seen its response will find the
          // request in the records.
          requests_.push_back({connection->id, sequence, std::string(bytes), r.method, r.target});
          // The list is searched each time because other connections add to it; after ClearRecords
          // there may be no entry, and then nothing is counted.
          for (auto &c : connections_)
            if (c.id == connection->id) ++c.requests;
        }
        ++sequence;
        After after = Handle(out, Exchange{r, bytes, options_.files});
        start += r.length;
        // From here on input is read and dropped and nothing is answered, until the peer closes or
        // Stop shuts the socket down.
        if (after == After::kStall) {
          stalled = true;
        } else if (after != After::kKeepOpen) {
          ending = after;
          open = false;
        }
      }
      // Flush is evaluated first, so the last response is sent even when the connection is about
      // to close.
      if (!out.Flush() || !open) break;
      if (start > 0 && start == in.size()) {
        in.clear();
        start = 0;
      } else if (start > 1 << 20) {
        in.erase(0, start);
        start = 0;
      }
      ERR_clear_error();
      int n = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
      if (n <= 0) break;  // the peer closed, or Stop did
      if (!stalled) in.append(buffer.data(), static_cast<std::size_t>(n));
    }
  }

  if (ending == After::kReset) {
    // Lingering with a timeout of zero makes close discard unsent data and send a reset; no TLS
    // close message goes out either.
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  } else if (ssl != nullptr && !record.tls_version.empty()) {
    // Sends the TLS close message, by which the client can tell an intended end from a broken
    // connection. It does not wait for the client's own.
    SSL_shutdown(ssl);
    // Skipped while stopping, so that Stop does not wait for slow clients.
    if (!stopping_) DrainAndClose(fd);
  } else if (!stopping_) {
    // A failed handshake has sent its alert; what the client sent after its
    // Finished (TLS 1.3 clients send their request at once) is read away so
    // the close does not reset the connection before the alert is read.
    DrainAndClose(fd);
  }
  // SSL_set_fd leaves the descriptor with the caller, so this does not close it; that happens
  // below.
  SSL_free(ssl);
  {
    // Closing and marking happen in one step under the lock. In between, Stop could shut down a
    // descriptor number that already belongs to another socket.
    std::lock_guard lock(mutex_);
    ::close(fd);
    connection->fd = -1;
  }
  connection->done = true;
}

// Returns a copy, so the caller can go through it while connections keep adding records.
std::vector<RecordedRequest> OriginServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<ConnectionRecord> OriginServer::Connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

// Forgets the past without touching live connections. Their later requests are still recorded,
// under ids that keep counting up.
void OriginServer::ClearRecords() {
  std::lock_guard lock(mutex_);
  requests_.clear();
  connections_.clear();
}

}  // namespace tessaro::origin
