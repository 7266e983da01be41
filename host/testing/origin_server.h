// The test origin: an HTTPS/1.1 server on loopback that makes its content up
// deterministically, for tests, the demo and hand experiments.
//
//   tessaro::origin::OriginOptions options;
//   options.tls_version = tessaro::origin::TlsVersion::kTls12;
//   tessaro::origin::OriginServer server(options);
//   server.Start();                               // port 0: the kernel picks one
//   std::string url = server.Url("/bytes/64M?seed=7");
//   std::string ca = server.pki().ca_certificate_pem;
//   ...
//   auto seen = server.Requests();                // exact bytes of every request
//
// URL scheme (every target answers GET and HEAD; HEAD sends the same header
// fields and no body; sizes take an optional K, M or G suffix, powers of 1024):
//
//   /bytes/<N>             N bytes of generated content (ContentByte below),
//                          application/octet-stream, header X-Content-SHA256 with
//                          the lower-case hex SHA-256 of the whole body.
//     ?seed=S              content seed, decimal, default 0
//     &framing=length      Content-Length (default)
//     &framing=chunked     Transfer-Encoding: chunked (same as &chunked=1)
//     &framing=close       neither: the body ends when the server closes
//     &chunk=A[,B,...]     chunk sizes in bytes, used in turn (default 16K);
//                          implies chunked framing
//     &ext=1               a chunk extension ";n=<index>" on every chunk
//     &badchunk=1          after the first chunk, a size line "zz": broken framing
//     &trailer=1           a trailer field X-Trailer-SHA256 after the last chunk
//     &sha=0               no X-Content-SHA256 (its first computation for a size
//                          and seed reads the whole content once: ~1 s per GiB)
//     &close=1             "Connection: close" and close after this response
//     &truncate=K          the same header, then only K bytes of content (inside a
//                          chunk when chunked, no last chunk), close_notify, close
//     &reset=K             as truncate, then a TCP reset instead of close_notify
//   /chunked/<N>           /bytes/<N> with chunked framing (same parameters)
//   /sha256/bytes/<N>?seed=S   text/plain: the 64 hex digits of that content's SHA-256, "\n"
//   /files/<name>          the bytes of OriginOptions::files[name] (Content-Length),
//                          application/octet-stream; 404 for a name it does not hold
//   /echo                  any method: the body is the exact bytes of this request
//                          (request line, header fields, body as framed), message/http
//   /status/<code>         that status with a text body "<code> <reason>\n";
//                          204 and 304 without a body, 3xx with "Location: /",
//                          1xx (not 101) as an interim response followed by 200;
//     ?framing=close       no Content-Length: the body ends with the connection
//   /redirect/<code>?to=L  that 3xx status with "Location: L" (everything after
//                          "to=", percent-decoded) and a short text body
//   /chain/<N>             N redirects down to /chain/0 (200 "chain end\n"), each
//                          a relative "Location: <N-1>" keeping the query;
//                          302 unless ?code=C
//   /not-http              an HTML page with no status line or header, then close
//   /refuse-upload         answers 413 as soon as the request's header is in, before
//                          its body, then closes (reading and dropping the rest of
//                          the body), or with ?reset=1 resets at once
//   /stall                 never answered: the connection stays open, unread bytes
//                          are read and dropped, until the client or Stop closes it
//   anything else          404 with a text body
//
// Connections are kept alive (HTTP/1.1, or HTTP/1.0 with "Connection:
// keep-alive"), pipelined requests are answered in order, and the answers to
// requests that arrived together leave in as few TLS records as fit.
// A request with "Expect: 100-continue" gets "100 Continue" before its body.
#pragma once

#include "host/testing/cert_maker.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tessaro::origin {

// The content generator. Byte p (0-based) of the content of seed S is byte
// (p mod 8) of the little-endian 64-bit word
//   W(i) = mix(mix(S ^ 0x5445535341524f21) + (i + 1) * 0x9E3779B97F4A7C15), i = p / 8,
// where mix is the SplitMix64 finaliser:
//   z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9; z = (z ^ (z >> 27)) * 0x94D049BB133111EB; z ^ (z >> 31).
// Any range of any size is made without making what comes before it.
void FillContent(std::uint64_t seed, std::uint64_t offset, std::span<std::uint8_t> out);
std::uint8_t ContentByte(std::uint64_t seed, std::uint64_t position);
std::string MakeContent(std::uint64_t size, std::uint64_t seed = 0);
// Lower-case hex SHA-256 of MakeContent(size, seed), made in pieces (no
// allocation of `size` bytes) and remembered for the process's life.
std::string ContentSha256(std::uint64_t size, std::uint64_t seed = 0);

enum class TlsVersion {
  kTls12,  // TLS 1.2 only
  kTls13,  // TLS 1.3 only
  kAny,    // 1.2 or 1.3, whichever the client prefers
};

struct OriginOptions {
  // A loopback address: 127.0.0.0/8 or ::1. Anything else is refused.
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: the kernel picks; read it back with port()
  TlsVersion tls_version = TlsVersion::kTls13;
  // Colon-separated suites. TLS 1.3 suites by their names
  // (TLS_AES_128_GCM_SHA256); TLS 1.2 suites by IANA name
  // (TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256) or OpenSSL name
  // (ECDHE-RSA-AES128-GCM-SHA256). Empty: OpenSSL's defaults.
  std::string ciphers;
  // The server certificate (leaf first, then any intermediates) and its key.
  // Both empty: Start makes a fresh CA and a certificate for `host_names`,
  // available from pki().
  std::string certificate_chain_pem;
  std::string private_key_pem;
  std::vector<std::string> host_names = {"localhost", "127.0.0.1", "::1"};
  KeyKind key_kind = KeyKind::kRsa2048;
  // The handshake asks for a client certificate and fails without one (a
  // TLS 1.3 client hears "certificate required" after its Finished).
  bool require_client_certificate = false;
  // What /files/<name> serves, by name (a boot program for a network boot).
  std::map<std::string, std::string> files;
  // Bytes handed to OpenSSL per write (it cuts them into records of 16 KiB).
  std::size_t write_size = 256 * 1024;
};

// One request as it arrived.
struct RecordedRequest {
  std::uint64_t connection = 0;  // ConnectionRecord::id of the connection it came on
  std::uint64_t sequence = 0;    // 0-based position on that connection
  std::string bytes;             // exactly as received, from the request line to the body's end
  std::string method;
  std::string target;
};

struct ConnectionRecord {
  std::uint64_t id = 0;     // 1, 2, ... in accept order
  std::string tls_version;  // "TLSv1.2" or "TLSv1.3"; empty when the handshake failed
  std::string cipher;       // IANA name of the negotiated suite
  std::string server_name;  // SNI host name the client sent, empty when none
  std::string handshake_error;
  std::uint64_t requests = 0;
};

class OriginServer {
 public:
  explicit OriginServer(OriginOptions options = {});
  ~OriginServer();  // stops
  OriginServer(const OriginServer &) = delete;
  OriginServer &operator=(const OriginServer &) = delete;

  // Binds, listens and starts serving on a thread of its own (plus one per
  // connection). Throws std::runtime_error when TLS set-up or bind fails.
  void Start();
  // Closes the listener and every connection and joins all threads. Idempotent.
  void Stop();

  std::uint16_t port() const { return port_; }
  const std::string &address() const { return options_.address; }
  // "https://127.0.0.1:PORT" + path, or "https://[::1]:PORT" + path.
  std::string Url(std::string_view path) const;
  // "127.0.0.1:PORT" or "[::1]:PORT".
  std::string Authority() const;
  // The CA and server certificate made by Start; empty strings when the
  // certificate came with the options.
  const Pki &pki() const { return pki_; }

  // A request is recorded before its answer is written, and a connection when
  // its handshake ends, so a client holding a response finds both here.
  // (A client whose handshake failed may be told before the server records it.)
  std::vector<RecordedRequest> Requests() const;
  std::vector<ConnectionRecord> Connections() const;
  void ClearRecords();

 private:
  struct Connection;
  void AcceptLoop();
  void Serve(std::shared_ptr<Connection> connection);
  void ReapFinished();

  OriginOptions options_;
  Pki pki_;
  std::uint16_t port_ = 0;
  void *ssl_ctx_ = nullptr;  // SSL_CTX, kept opaque so users need no OpenSSL headers
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Connection>> live_;
  std::uint64_t next_connection_id_ = 1;
  std::vector<RecordedRequest> requests_;
  std::vector<ConnectionRecord> connections_;
};

// Parses "64M", "1k", "4096" into bytes; nullopt when malformed or too large.
std::optional<std::uint64_t> ParseSize(std::string_view text);

}  // namespace tessaro::origin
