// An OpenSSL TLS server in the test's own process, driven record by record
// over memory: the test moves bytes between it and the client under test, so
// every record boundary, alert and close is under the test's control.
//
//   tessaro::test::TlsTestServer server({.certificate = &chain.leaf, .chain = {&chain.intermediate}});
//   server.Receive(client_hello);
//   server.Pump();
//   for (auto &record : server.TakeRecords()) ... hand each to the client ...
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/certs.h"

namespace tessaro::test {

using Record = std::vector<uint8_t>;

struct TlsServerOptions {
  const TestCertificate *certificate = nullptr;  // the leaf, with its key
  std::vector<const TestCertificate *> chain = {};  // sent after the leaf, in order
  std::optional<int> version = {};                // TLS1_2_VERSION or TLS1_3_VERSION; both when empty
  std::string tls12_ciphers = {};                 // OpenSSL cipher string; library default when empty
  std::string tls13_ciphers = {};                 // TLS 1.3 suites; library default when empty
  int session_tickets = 2;                        // TLS 1.3 tickets sent after the handshake
};

class TlsTestServer {
 public:
  explicit TlsTestServer(const TlsServerOptions &options);
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer &) = delete;
  TlsTestServer &operator=(const TlsTestServer &) = delete;

  // Bytes from the client, queued for the server to read.
  void Receive(std::span<const uint8_t> bytes);

  // Runs the handshake as far as the queued bytes allow, then reads whatever
  // application data they carry into `received()`. Handshake failures and
  // alerts end up in `failure()`, a close_notify in `peer_closed()`.
  void Pump();

  // Whole records the server has written so far, split at their boundaries.
  std::vector<Record> TakeRecords();

  void Write(std::span<const uint8_t> data);
  void Write(const std::string &text);
  // Sends close_notify.
  void Close();
  // Asks the client to update its keys (TLS 1.3).
  void RequestKeyUpdate();
  // Asks a TLS 1.2 client to renegotiate.
  void RequestRenegotiation();

  bool handshake_done() const;
  bool peer_closed() const { return peer_closed_; }
  const std::string &failure() const { return failure_; }
  const std::vector<uint8_t> &received() const { return received_; }
  // The SNI host name the client sent, empty when none.
  std::string server_name() const;
  SSL *ssl() const { return ssl_; }

 private:
  SSL_CTX *context_ = nullptr;
  SSL *ssl_ = nullptr;
  BIO *input_ = nullptr;   // owned by ssl_
  BIO *output_ = nullptr;  // owned by ssl_
  std::vector<uint8_t> pending_output_;
  std::vector<uint8_t> received_;
  std::string failure_;
  bool peer_closed_ = false;
};

// Splits whole records off the front of `stream`; a partial record stays.
std::vector<Record> SplitRecords(std::vector<uint8_t> &stream);

// The number of whole records in `bytes`, which must hold nothing else.
size_t CountRecords(const std::vector<uint8_t> &bytes);

// Content type, and body length from the big-endian wire header.
inline uint8_t RecordType(const Record &record) { return record.at(0); }
inline size_t RecordBodyLength(const Record &record) {
  return static_cast<size_t>(record.at(3)) << 8 | record.at(4);
}

}  // namespace tessaro::test
