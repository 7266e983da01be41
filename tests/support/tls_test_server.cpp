/*
 * Runs an OpenSSL server over two memory BIOs, so the caller moves every byte itself. Receive only
 * queues ciphertext; Pump advances the handshake and decrypts into received_; TakeRecords drains
 * what the server wrote. Errors in setup or in a requested action abort the process through Fail.
 * Errors that Pump meets in the conversation are stored in failure_, after which Pump does no more
 * work.
 */
#include "support/tls_test_server.h"

#include <openssl/err.h>

#include <cstdio>
#include <cstdlib>

namespace tessaro::test {
namespace {

[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "test TLS server: %s failed\n", what);
  ERR_print_errors_fp(stderr);
  std::abort();
}

// Fits the OpenSSL calls that return a positive value on success and zero or less on failure.
void Check(int result, const char *what) {
  if (result <= 0) Fail(what);
}

std::string LastError() {
  // Peeking leaves the error queued. Some errors have no reason string, hence the fallback text.
  const unsigned long error = ERR_peek_last_error();
  const char *reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
  return reason != nullptr ? reason : "TLS failure";
}

}  // namespace

TlsTestServer::TlsTestServer(const TlsServerOptions &options) {
  if (options.certificate == nullptr) Fail("a server certificate");
  context_ = SSL_CTX_new(TLS_server_method());
  if (context_ == nullptr) Fail("SSL_CTX_new");
  // A given version sets both bounds and so pins the protocol; without one the range is TLS 1.2 to
  // 1.3.
  Check(SSL_CTX_set_min_proto_version(context_, options.version.value_or(TLS1_2_VERSION)), "minimum version");
  Check(SSL_CTX_set_max_proto_version(context_, options.version.value_or(TLS1_3_VERSION)), "maximum version");
  if (!options.tls12_ciphers.empty()) Check(SSL_CTX_set_cipher_list(context_, options.tls12_ciphers.c_str()), "ciphers");
  if (!options.tls13_ciphers.empty()) {
    Check(SSL_CTX_set_ciphersuites(context_, options.tls13_ciphers.c_str()), "ciphersuites");
  }
  Check(SSL_CTX_set_num_tickets(context_, static_cast<size_t>(options.session_tickets)), "tickets");
  Check(SSL_CTX_use_certificate(context_, options.certificate->x509()), "certificate");
  Check(SSL_CTX_use_PrivateKey(context_, options.certificate->key()), "private key");
  // The add1 form takes its own reference, so the caller's certificate object keeps its own.
  for (const TestCertificate *link : options.chain) Check(SSL_CTX_add1_chain_cert(context_, link->x509()), "chain");

  ssl_ = SSL_new(context_);
  input_ = BIO_new(BIO_s_mem());
  output_ = BIO_new(BIO_s_mem());
  if (ssl_ == nullptr || input_ == nullptr || output_ == nullptr) Fail("SSL_new");
  // An empty memory BIO asks the reader to retry instead of reporting the end.
  BIO_set_mem_eof_return(input_, -1);
  // The SSL object owns both BIOs from here on, which is why the destructor never frees them
  // separately.
  SSL_set_bio(ssl_, input_, output_);
  SSL_set_accept_state(ssl_);
}

TlsTestServer::~TlsTestServer() {
  SSL_free(ssl_);
  SSL_CTX_free(context_);
}

void TlsTestServer::Receive(std::span<const uint8_t> bytes) {
  // Writing zero bytes would return 0, which Check treats as fatal, so empty input is skipped.
  if (!bytes.empty()) Check(BIO_write(input_, bytes.data(), static_cast<int>(bytes.size())), "BIO_write");
}

void TlsTestServer::Pump() {
  ERR_clear_error();
  if (!failure_.empty() || peer_closed_) return;
  // Once the handshake completes, control falls through to the read loop, so application data that
  // arrived with the client's last flight is decrypted in the same call.
  if (!SSL_is_init_finished(ssl_)) {
    const int result = SSL_do_handshake(ssl_);
    if (result != 1) {
      const int error = SSL_get_error(ssl_, result);
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) failure_ = LastError();
      return;
    }
  }
  for (;;) {
    uint8_t buffer[16384];
    size_t read = 0;
    // SSL_get_error also looks at the thread's error queue, so a stale entry could turn a plain
    // wait for input into a failure.
    ERR_clear_error();
    if (SSL_read_ex(ssl_, buffer, sizeof buffer, &read) == 1) {
      received_.insert(received_.end(), buffer, buffer + read);
      continue;
    }
    const int error = SSL_get_error(ssl_, 0);
    // The client's close_notify arrived; this is an orderly end and leaves failure_ empty.
    if (error == SSL_ERROR_ZERO_RETURN) {
      peer_closed_ = true;
    } else if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
      failure_ = LastError();
    }
    return;
  }
}

std::vector<Record> TlsTestServer::TakeRecords() {
  uint8_t buffer[4096];
  int read = 0;
  while ((read = BIO_read(output_, buffer, sizeof buffer)) > 0) {
    pending_output_.insert(pending_output_.end(), buffer, buffer + read);
  }
  // A trailing partial record stays in pending_output_ and is completed by a later call.
  return SplitRecords(pending_output_);
}

void TlsTestServer::Write(std::span<const uint8_t> data) {
  size_t written = 0;
  ERR_clear_error();
  Check(SSL_write_ex(ssl_, data.data(), data.size(), &written), "SSL_write_ex");
}

void TlsTestServer::Write(const std::string &text) {
  Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
}

void TlsTestServer::Close() {
  ERR_clear_error();
  // A result of 0 means that close_notify was sent but the client's has not been seen yet, so only
  // negative values count as failure.
  if (SSL_shutdown(ssl_) < 0) Fail("SSL_shutdown");
}

void TlsTestServer::RequestKeyUpdate() {
  ERR_clear_error();
  Check(SSL_key_update(ssl_, SSL_KEY_UPDATE_REQUESTED), "SSL_key_update");
  // SSL_key_update only schedules the message; this call writes it out.
  Check(SSL_do_handshake(ssl_), "sending the key update");
}

void TlsTestServer::RequestRenegotiation() {
  ERR_clear_error();
  Check(SSL_renegotiate(ssl_), "SSL_renegotiate");
  // Sends the HelloRequest; the answer is awaited by later Pump calls.
  const int result = SSL_do_handshake(ssl_);
  // Wanting to read is the normal result here, since the client has yet to reply.
  if (result != 1 && SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ) Fail("sending HelloRequest");
}

bool TlsTestServer::handshake_done() const { return SSL_is_init_finished(ssl_) == 1; }

std::string TlsTestServer::server_name() const {
  const char *name = SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name);
  return name != nullptr ? name : "";
}

// Cuts whole records off the front of `stream` and leaves any incomplete rest in it, so the caller
// can append bytes and call again.
std::vector<Record> SplitRecords(std::vector<uint8_t> &stream) {
  std::vector<Record> records;
  size_t offset = 0;
  while (stream.size() - offset >= 5) {
    // The length is big-endian and excludes the header: bytes 0x01 0x2C mean 300, a record of 305
    // bytes.
    const size_t length = static_cast<size_t>(stream[offset + 3]) << 8 | stream[offset + 4];
    if (stream.size() - offset < 5 + length) break;
    records.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(offset),
                         stream.begin() + static_cast<std::ptrdiff_t>(offset + 5 + length));
    offset += 5 + length;
  }
  stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(offset));
  return records;
}

size_t CountRecords(const std::vector<uint8_t> &bytes) {
  // SplitRecords consumes its argument, so it works on a copy. Leftover bytes make the result 0,
  // which tells a clean sequence of records from a truncated one.
  std::vector<uint8_t> copy = bytes;
  const size_t count = SplitRecords(copy).size();
  return copy.empty() ? count : 0;
}

}  // namespace tessaro::test
