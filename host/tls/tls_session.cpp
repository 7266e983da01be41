#include "host/tls/tls_session.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "host/tls/key_log.h"
#include "host/tls/record_format.h"

namespace tessaro::host::tls {
namespace {

struct VersionRange {
  int low;
  int high;
};

// The protocol versions a handshake may use: the pinned one, or 1.2 and 1.3,
// narrowed to those for which the cipher list has suites.
std::optional<VersionRange> UsableVersions(std::optional<int> pinned, const std::optional<CipherSelection> &ciphers) {
  VersionRange range{pinned.value_or(TLS1_2_VERSION), pinned.value_or(TLS1_3_VERSION)};
  if (ciphers) {
    if (ciphers->tls12.empty()) range.low = std::max(range.low, TLS1_3_VERSION);
    if (ciphers->tls13.empty()) range.high = std::min(range.high, TLS1_2_VERSION);
  }
  if (range.low > range.high) return std::nullopt;
  return range;
}

unsigned long HostCheckFlags(EFI_TLS_VERIFY_HOST_FLAG flags) {
  static constexpr struct {
    EFI_TLS_VERIFY_HOST_FLAG efi;
    unsigned long openssl;
  } kFlags[] = {
      {EFI_TLS_VERIFY_FLAG_ALWAYS_CHECK_SUBJECT, X509_CHECK_FLAG_ALWAYS_CHECK_SUBJECT},
      {EFI_TLS_VERIFY_FLAG_NO_WILDCARDS, X509_CHECK_FLAG_NO_WILDCARDS},
      {EFI_TLS_VERIFY_FLAG_NO_PARTIAL_WILDCARDS, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS},
      {EFI_TLS_VERIFY_FLAG_MULTI_LABEL_WILDCARDS, X509_CHECK_FLAG_MULTI_LABEL_WILDCARDS},
      {EFI_TLS_VERIFY_FLAG_SINGLE_LABEL_SUBDOMAINS, X509_CHECK_FLAG_SINGLE_LABEL_SUBDOMAINS},
      {EFI_TLS_VERIFY_FLAG_NEVER_CHECK_SUBJECT, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT},
  };
  unsigned long result = 0;
  for (const auto &flag : kFlags) {
    if ((flags & flag.efi) != 0) result |= flag.openssl;
  }
  return result;
}

constexpr EFI_TLS_VERIFY_HOST_FLAG kKnownHostFlags =
    EFI_TLS_VERIFY_FLAG_ALWAYS_CHECK_SUBJECT | EFI_TLS_VERIFY_FLAG_NO_WILDCARDS |
    EFI_TLS_VERIFY_FLAG_NO_PARTIAL_WILDCARDS | EFI_TLS_VERIFY_FLAG_MULTI_LABEL_WILDCARDS |
    EFI_TLS_VERIFY_FLAG_SINGLE_LABEL_SUBDOMAINS | EFI_TLS_VERIFY_FLAG_NEVER_CHECK_SUBJECT;

constexpr EFI_TLS_VERIFY kKnownVerifyBits =
    EFI_TLS_VERIFY_PEER | EFI_TLS_VERIFY_FAIL_IF_NO_PEER_CERT | EFI_TLS_VERIFY_CLIENT_ONCE;

int VerifyMode(EFI_TLS_VERIFY method) {
  int mode = SSL_VERIFY_NONE;
  if ((method & EFI_TLS_VERIFY_PEER) != 0) mode |= SSL_VERIFY_PEER;
  if ((method & EFI_TLS_VERIFY_FAIL_IF_NO_PEER_CERT) != 0) mode |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
  if ((method & EFI_TLS_VERIFY_CLIENT_ONCE) != 0) mode |= SSL_VERIFY_CLIENT_ONCE;
  return mode;
}

// A certificate name in RFC 2253 form, as reports show it.
std::string NameText(const X509_NAME *name) {
  std::string text;
  BIO *bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return text;
  if (X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253) >= 0) {
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    if (size > 0) text.assign(data, static_cast<std::size_t>(size));
  }
  BIO_free(bio);
  return text;
}

// An address literal is checked against iPAddress names and is never sent as
// SNI, which RFC 6066 section 3 reserves for DNS host names.
bool IsAddressLiteral(const std::string &host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

size_t TotalSize(std::span<const ByteView> views) {
  size_t total = 0;
  for (const ByteView &view : views) total += view.size();
  return total;
}

}  // namespace

std::unique_ptr<TlsSession> TlsSession::Create(std::shared_ptr<KeyLogFile> key_log) {
  SslCtxPtr context(SSL_CTX_new(TLS_client_method()));
  if (!context) return nullptr;
  // The trust store starts empty: only what SetData hands over is trusted.
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(context.get(), TLS1_3_VERSION);
  // A TLS 1.2 server asking to renegotiate gets a no_renegotiation warning:
  // a second handshake in the middle of data transfer is nothing the record
  // interface can ask its caller to run.
  SSL_CTX_set_options(context.get(), SSL_OP_NO_RENEGOTIATION);
  if (key_log) SSL_CTX_set_keylog_callback(context.get(), &TlsSession::KeyLogLine);
  return std::unique_ptr<TlsSession>(new TlsSession(std::move(context), std::move(key_log)));
}

TlsSession::TlsSession(SslCtxPtr context, std::shared_ptr<KeyLogFile> key_log)
    : context_(std::move(context)), key_log_(std::move(key_log)) {}

TlsSession::~TlsSession() = default;

void TlsSession::KeyLogLine(const SSL *ssl, const char *line) {
  const auto *session = static_cast<const TlsSession *>(SSL_get_app_data(ssl));
  if (session != nullptr && session->key_log_) session->key_log_->Append(line);
}

// ---------------------------------------------------------------------------
// Settings.
// ---------------------------------------------------------------------------

EFI_STATUS TlsSession::SetConnectionEnd(UINT32 end) {
  if (SettingsLocked()) return EFI_NOT_READY;
  switch (end) {
    case EfiTlsClient:
      return EFI_SUCCESS;
    case EfiTlsServer:
      // A server end would need a host certificate and key, which this
      // firmware has no way to be given.
      return EFI_UNSUPPORTED;
    default:
      return EFI_INVALID_PARAMETER;
  }
}

EFI_STATUS TlsSession::SetVersion(EFI_TLS_VERSION version) {
  if (SettingsLocked()) return EFI_NOT_READY;
  std::optional<int> pinned;
  if (version.Major == 3 && version.Minor == 3) pinned = TLS1_2_VERSION;
  if (version.Major == 3 && version.Minor == 4) pinned = TLS1_3_VERSION;
  if (!pinned || !UsableVersions(pinned, ciphers_)) return EFI_UNSUPPORTED;
  pinned_version_ = pinned;
  return EFI_SUCCESS;
}

EFI_STATUS TlsSession::SetVerifyMethod(EFI_TLS_VERIFY method) {
  if (SettingsLocked()) return EFI_NOT_READY;
  if ((method & ~kKnownVerifyBits) != 0) return EFI_INVALID_PARAMETER;
  verify_method_ = method;
  return EFI_SUCCESS;
}

EFI_STATUS TlsSession::SetVerifyHost(EFI_TLS_VERIFY_HOST_FLAG flags, const char *host_name) {
  if (SettingsLocked()) return EFI_NOT_READY;
  if (host_name == nullptr || (flags & ~kKnownHostFlags) != 0) return EFI_INVALID_PARAMETER;
  // A DNS name has at most 253 characters (RFC 1035); the SNI field allows
  // 255. An empty name would disable the check rather than fail it.
  const size_t length = std::strlen(host_name);
  if (length == 0 || length > 255) return EFI_INVALID_PARAMETER;
  host_flags_ = flags;
  host_name_.assign(host_name, length);
  return EFI_SUCCESS;
}

EFI_STATUS TlsSession::SetCipherList(std::span<const EFI_TLS_CIPHER> ciphers) {
  if (SettingsLocked()) return EFI_NOT_READY;
  CipherSelection selection = SelectCipherSuites(ciphers);
  // OpenSSL may know a suite whose algorithms this build cannot run; try the
  // strings on a scratch session so that a list the library refuses counts
  // as no suites of that version.
  SslPtr probe(SSL_new(context_.get()));
  if (!probe) return EFI_OUT_OF_RESOURCES;
  if (!selection.tls12.empty() && SSL_set_cipher_list(probe.get(), selection.tls12.c_str()) != 1) {
    selection.tls12.clear();
  }
  if (!selection.tls13.empty() && SSL_set_ciphersuites(probe.get(), selection.tls13.c_str()) != 1) {
    selection.tls13.clear();
  }
  ERR_clear_error();
  if (selection.empty() || !UsableVersions(pinned_version_, selection)) return EFI_UNSUPPORTED;
  ciphers_ = std::move(selection);
  return EFI_SUCCESS;
}

EFI_STATUS TlsSession::AddTrustedCertificate(ByteView der) {
  if (der.empty()) return EFI_INVALID_PARAMETER;
  const unsigned char *cursor = der.data();
  X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  // Trailing bytes mean the caller handed over something other than one
  // certificate; trusting the part that parsed would be a guess.
  const bool whole = certificate && cursor == der.data() + der.size();
  EFI_STATUS status = EFI_INVALID_PARAMETER;
  if (whole) {
    status = X509_STORE_add_cert(SSL_CTX_get_cert_store(context_.get()), certificate.get()) == 1
                 ? EFI_SUCCESS
                 : EFI_OUT_OF_RESOURCES;
  }
  ERR_clear_error();
  return status;
}

EFI_STATUS TlsSession::SetState(UINT32 state) {
  switch (state) {
    case EfiTlsSessionNotStarted:
    case EfiTlsSessionClosing:
      EnterState(static_cast<EFI_TLS_SESSION_STATE>(state));
      return EFI_SUCCESS;
    default:
      return EFI_INVALID_PARAMETER;
  }
}

// ---------------------------------------------------------------------------
// What the handshake negotiated.
// ---------------------------------------------------------------------------

std::optional<EFI_TLS_VERSION> TlsSession::NegotiatedVersion() const {
  if (!ssl_ || !SSL_is_init_finished(ssl_.get())) return std::nullopt;
  return RecordVersion();
}

std::optional<EFI_TLS_CIPHER> TlsSession::NegotiatedCipher() const {
  const SSL_CIPHER *cipher = ssl_ && SSL_is_init_finished(ssl_.get()) ? SSL_get_current_cipher(ssl_.get()) : nullptr;
  if (cipher == nullptr) return std::nullopt;
  return CipherCode(cipher);
}

std::optional<EFI_TLS_SESSION_ID> TlsSession::SessionId() const {
  const SSL_SESSION *session = ssl_ ? SSL_get_session(ssl_.get()) : nullptr;
  if (session == nullptr || !SSL_is_init_finished(ssl_.get())) return std::nullopt;
  unsigned int length = 0;
  const unsigned char *id = SSL_SESSION_get_id(session, &length);
  EFI_TLS_SESSION_ID result{};
  result.Length = static_cast<UINT16>(std::min<unsigned int>(length, MAX_TLS_SESSION_ID_LENGTH));
  std::memcpy(result.Data, id, result.Length);
  return result;
}

std::optional<EFI_TLS_RANDOM> TlsSession::ClientRandom() const {
  if (!ssl_ || state_ == EfiTlsSessionNotStarted) return std::nullopt;
  EFI_TLS_RANDOM random{};
  // The 32 bytes exactly as on the wire; GmtUnixTime is their first four.
  if (SSL_get_client_random(ssl_.get(), reinterpret_cast<unsigned char *>(&random), sizeof random) != sizeof random) {
    return std::nullopt;
  }
  return random;
}

std::optional<EFI_TLS_RANDOM> TlsSession::ServerRandom() const {
  if (!ssl_ || !SSL_is_init_finished(ssl_.get())) return std::nullopt;
  EFI_TLS_RANDOM random{};
  if (SSL_get_server_random(ssl_.get(), reinterpret_cast<unsigned char *>(&random), sizeof random) != sizeof random) {
    return std::nullopt;
  }
  return random;
}

EFI_TLS_VERSION TlsSession::RecordVersion() const {
  const int version = ssl_ ? SSL_version(ssl_.get()) : TLS1_2_VERSION;
  return EFI_TLS_VERSION{static_cast<UINT8>(version >> 8), static_cast<UINT8>(version & 0xFF)};
}

// ---------------------------------------------------------------------------
// State machine.
// ---------------------------------------------------------------------------

void TlsSession::EnterState(EFI_TLS_SESSION_STATE next) {
  switch (next) {
    case EfiTlsSessionNotStarted:
      // A new connection starts from nothing: no bytes of the old one may
      // leak into it, in either direction.
      ssl_.reset();
      channel_.DiscardInput();
      channel_.outbox().clear();
      awaiting_retry_ = false;
      peer_closed_ = false;
      fatal_ = false;
      verify_error_.clear();
      failure_.clear();
      certificate_fault_ = CertificateFault{};
      break;
    case EfiTlsSessionHandShaking:
    case EfiTlsSessionDataTransferring:
    case EfiTlsSessionClosing:
    case EfiTlsSessionError:
    case EfiTlsSessionStateMaximum:
      break;
  }
  state_ = next;
}

EFI_STATUS TlsSession::BuildResponse(ByteView received, uint8_t *buffer, size_t *buffer_size) {
  const bool retry = awaiting_retry_ && std::ranges::equal(received, retry_input_);
  if (!retry) {
    const EFI_STATUS status = Advance(received);
    if (status != EFI_SUCCESS) return status;
  }
  std::vector<uint8_t> &outbox = channel_.outbox();
  if (*buffer_size < outbox.size()) {
    *buffer_size = outbox.size();
    retry_input_.assign(received.begin(), received.end());
    awaiting_retry_ = true;
    return EFI_BUFFER_TOO_SMALL;
  }
  awaiting_retry_ = false;
  if (!outbox.empty()) std::memcpy(buffer, outbox.data(), outbox.size());
  *buffer_size = outbox.size();
  outbox.clear();
  return EFI_SUCCESS;
}

EFI_STATUS TlsSession::Advance(ByteView received) {
  const ByteView views[1] = {received};
  EFI_STATUS status = EFI_SUCCESS;
  switch (state_) {
    case EfiTlsSessionNotStarted:
      if (!received.empty()) return EFI_NOT_READY;
      status = StartHandshake();
      if (status == EFI_SUCCESS) ContinueHandshake();
      break;
    case EfiTlsSessionHandShaking:
      channel_.LendInput(views);
      ContinueHandshake();
      channel_.EndInputLoan();
      break;
    case EfiTlsSessionDataTransferring:
      // Application data (and every TLS 1.3 record, alerts included, since
      // their outer type is application data) belongs to Decrypt: read here,
      // its plaintext would have nowhere to go.
      if (!received.empty() && received[0] == kContentApplicationData) return EFI_INVALID_PARAMETER;
      channel_.LendInput(views);
      ReadAlerts();
      channel_.EndInputLoan();
      break;
    case EfiTlsSessionClosing:
      channel_.LendInput(views);
      SendCloseNotify();
      channel_.EndInputLoan();
      break;
    case EfiTlsSessionError:
    case EfiTlsSessionStateMaximum:
      // Nothing more is read; only the alert already queued goes out.
      break;
  }
  return status;
}

EFI_STATUS TlsSession::StartHandshake() {
  SslPtr ssl(SSL_new(context_.get()));
  BIO *bio = ssl ? channel_.NewBio() : nullptr;
  if (bio == nullptr) return EFI_OUT_OF_RESOURCES;
  SSL_set_bio(ssl.get(), bio, bio);
  SSL_set_app_data(ssl.get(), this);
  SSL_set_connect_state(ssl.get());
  if (!ApplySettings(ssl.get())) {
    ERR_clear_error();
    return EFI_OUT_OF_RESOURCES;
  }
  ssl_ = std::move(ssl);
  EnterState(EfiTlsSessionHandShaking);
  return EFI_SUCCESS;
}

// The settings were checked when they were set, so a refusal here can only
// be OpenSSL running out of memory.
bool TlsSession::ApplySettings(SSL *ssl) const {
  const std::optional<VersionRange> versions = UsableVersions(pinned_version_, ciphers_);
  bool ok = versions && SSL_set_min_proto_version(ssl, versions->low) == 1 &&
            SSL_set_max_proto_version(ssl, versions->high) == 1;
  if (ok && ciphers_) {
    if (!ciphers_->tls12.empty()) ok = SSL_set_cipher_list(ssl, ciphers_->tls12.c_str()) == 1;
    if (ok) ok = SSL_set_ciphersuites(ssl, ciphers_->tls13.c_str()) == 1;
  }
  SSL_set_verify(ssl, VerifyMode(verify_method_), NoteVerification);
  if (ok && !host_name_.empty()) {
    SSL_set_hostflags(ssl, HostCheckFlags(host_flags_));
    if (IsAddressLiteral(host_name_)) {
      ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host_name_.c_str()) == 1;
    } else {
      ok = SSL_set1_host(ssl, host_name_.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, host_name_.c_str()) == 1;
    }
  }
  return ok;
}

void TlsSession::ContinueHandshake() {
  ERR_clear_error();
  const int result = SSL_do_handshake(ssl_.get());
  if (result == 1) {
    RecordVerification();
    EnterState(EfiTlsSessionDataTransferring);
    return;
  }
  switch (SSL_get_error(ssl_.get(), result)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      break;
    default:
      RecordVerification();
      Fail();
      break;
  }
}

// A TLS 1.2 record other than application data during data transfer: an
// alert, or a handshake message such as a renegotiation request. It yields a
// new state, not plaintext. Peeking processes it the same way as reading, but
// should application data follow in the same input it stays where it is, for
// the next Decrypt.
void TlsSession::ReadAlerts() {
  uint8_t byte[1];
  size_t read = 0;
  ERR_clear_error();
  if (SSL_peek_ex(ssl_.get(), byte, sizeof byte, &read) == 1) return;
  ReadRefused();
}

// What a read or peek that returned nothing means: more input is needed
// (nothing to do), the peer sent close_notify, or the session failed.
void TlsSession::ReadRefused() {
  switch (SSL_get_error(ssl_.get(), 0)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      break;
    case SSL_ERROR_ZERO_RETURN:
      PeerClosed();
      break;
    default:
      Fail();
      break;
  }
}

void TlsSession::PeerClosed() {
  peer_closed_ = true;
  EnterState(EfiTlsSessionClosing);
  // RFC 8446 6.1: answer close_notify with close_notify. It waits in the
  // outbox for the caller's next BuildResponse.
  SendCloseNotify();
}

void TlsSession::SendCloseNotify() {
  // No close_notify after a fatal alert (RFC 8446 6.2), and none from a
  // session whose handshake never finished: it has nothing to close.
  if (!ssl_ || fatal_ || !SSL_is_init_finished(ssl_.get())) return;
  ERR_clear_error();
  // The first call sends close_notify; later ones read the peer's answer.
  // Either way the outcome changes nothing: the session is over.
  SSL_shutdown(ssl_.get());
  ERR_clear_error();
}

void TlsSession::Fail() {
  const unsigned long error = ERR_peek_last_error();
  const char *reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
  failure_ = reason != nullptr ? reason : "TLS session failed";
  ERR_clear_error();
  fatal_ = true;
  EnterState(EfiTlsSessionError);
}

// OpenSSL's verdict stands as it is (the result is returned unchanged); the
// callback only keeps which certificate the chain first failed at, which the
// verify result alone does not say.
int TlsSession::NoteVerification(int verified, X509_STORE_CTX *store) {
  if (verified != 0) return verified;
  auto *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto *session = ssl != nullptr ? static_cast<TlsSession *>(SSL_get_app_data(ssl)) : nullptr;
  X509 *certificate = X509_STORE_CTX_get_current_cert(store);
  if (session == nullptr || certificate == nullptr || session->certificate_fault_.depth >= 0) return verified;
  session->certificate_fault_.subject = NameText(X509_get_subject_name(certificate));
  session->certificate_fault_.issuer = NameText(X509_get_issuer_name(certificate));
  session->certificate_fault_.depth = X509_STORE_CTX_get_error_depth(store);
  return verified;
}

void TlsSession::RecordVerification() {
  const long result = SSL_get_verify_result(ssl_.get());
  verify_error_ = result == X509_V_OK ? "" : X509_verify_cert_error_string(result);
}

// ---------------------------------------------------------------------------
// Application data.
// ---------------------------------------------------------------------------

EFI_STATUS TlsSession::Encrypt(std::span<const ByteView> records, OutputAllocator &allocator, OutputBuffer *out) {
  switch (state_) {
    case EfiTlsSessionDataTransferring:
      break;
    case EfiTlsSessionClosing:
    case EfiTlsSessionError:
      return EFI_ABORTED;
    default:
      return EFI_NOT_READY;
  }

  // Check every record before encrypting any: a malformed table must not
  // leave half of it sent.
  const size_t expansion = SSL_version(ssl_.get()) >= TLS1_3_VERSION ? kMaxExpansionTls13 : kMaxExpansionTls12;
  std::vector<uint8_t> &outbox = channel_.outbox();
  size_t capacity = outbox.size();
  size_t count = 0;
  for (FragmentCursor cursor(records); !cursor.AtEnd(); ++count) {
    const std::optional<PlaintextHeader> header = ReadPlaintextHeader(cursor);
    if (!header || header->type != kContentApplicationData || header->length > kMaxRecordPlaintext ||
        !cursor.Skip(header->length)) {
      return EFI_INVALID_PARAMETER;
    }
    // OpenSSL makes no empty records, so an empty one adds nothing.
    if (header->length > 0) capacity += kRecordHeaderSize + header->length + expansion;
  }
  if (count == 0) return EFI_INVALID_PARAMETER;

  // Room for what OpenSSL may add unasked, such as the answer to a key update
  // the peer requested, keeps that on the direct path too.
  capacity += kRecordHeaderSize + kMaxExpansionTls13;
  auto *buffer = static_cast<uint8_t *>(allocator.Allocate(capacity));
  if (buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  const size_t queued = outbox.size();
  if (queued > 0) std::memcpy(buffer, outbox.data(), queued);
  outbox.clear();

  channel_.LendOutput(buffer + queued, capacity - queued);
  bool written = true;
  for (FragmentCursor cursor(records); written && !cursor.AtEnd();) {
    const PlaintextHeader header = *ReadPlaintextHeader(cursor);
    const ByteView data = *cursor.Take(header.length, gather_);
    if (data.empty()) continue;
    size_t done = 0;
    ERR_clear_error();
    written = SSL_write_ex(ssl_.get(), data.data(), data.size(), &done) == 1;
  }
  size_t used = queued + channel_.EndOutputLoan();

  EFI_STATUS status = EFI_SUCCESS;
  if (!written) {
    // What was produced before the failure still has to reach the peer,
    // ahead of anything OpenSSL queued after it.
    outbox.insert(outbox.begin(), buffer, buffer + used);
    allocator.Release(buffer);
    buffer = nullptr;
    used = 0;
    Fail();
    status = EFI_ABORTED;
  } else if (!outbox.empty()) {
    // Beyond every bound above; grow once rather than leave the tail behind.
    auto *grown = static_cast<uint8_t *>(allocator.Allocate(used + outbox.size()));
    if (grown != nullptr) {
      std::memcpy(grown, buffer, used);
      std::memcpy(grown + used, outbox.data(), outbox.size());
      used += outbox.size();
      outbox.clear();
      allocator.Release(buffer);
      buffer = grown;
    }
    // Without memory the tail stays queued and leads the next output, which
    // keeps the byte order.
  }
  out->data = buffer;
  out->size = used;
  return status;
}

EFI_STATUS TlsSession::Decrypt(std::span<const ByteView> records, OutputAllocator &allocator, OutputBuffer *out) {
  switch (state_) {
    case EfiTlsSessionDataTransferring:
      break;
    case EfiTlsSessionClosing:
      if (peer_closed_ || fatal_) return EFI_ABORTED;
      // Closed before any connection was made: there is nothing to read.
      if (!ssl_ || !SSL_is_init_finished(ssl_.get())) return EFI_NOT_READY;
      break;  // our close_notify is out; the peer may still be sending
    case EfiTlsSessionError:
      return EFI_ABORTED;
    default:
      return EFI_NOT_READY;
  }
  const size_t input = TotalSize(records);
  if (input == 0) return EFI_INVALID_PARAMETER;

  // Each record's plaintext is shorter than its ciphertext body, and its
  // header replaces the wire header, so the output never outgrows the input
  // (with what was carried over) plus one empty record.
  // Carried-over input and plaintext OpenSSL already holds count as input.
  const size_t held = static_cast<size_t>(BIO_ctrl_pending(SSL_get_rbio(ssl_.get()))) +
                      static_cast<size_t>(SSL_pending(ssl_.get()));
  const size_t capacity = held + input + kRecordHeaderSize;
  auto *buffer = static_cast<uint8_t *>(allocator.Allocate(capacity));
  if (buffer == nullptr) return EFI_OUT_OF_RESOURCES;

  const EFI_TLS_VERSION version = RecordVersion();
  size_t used = 0;
  bool ended = false;
  channel_.LendInput(records);
  while (!ended && capacity - used > kRecordHeaderSize) {
    const size_t room = std::min(kMaxRecordPlaintext, capacity - used - kRecordHeaderSize);
    size_t read = 0;
    ERR_clear_error();
    if (SSL_read_ex(ssl_.get(), buffer + used + kRecordHeaderSize, room, &read) == 1) {
      WritePlaintextHeader(buffer + used, kContentApplicationData, version, static_cast<uint16_t>(read));
      used += kRecordHeaderSize + read;
      // With every input byte taken and nothing held inside OpenSSL, another
      // read could only say it wants more; the driver passes one record per
      // call, so skipping it saves a trip through OpenSSL per record.
      if (channel_.InputDrained() && SSL_has_pending(ssl_.get()) == 0) break;
      continue;
    }
    ReadRefused();
    ended = true;
  }
  channel_.EndInputLoan();

  EFI_STATUS status = EFI_SUCCESS;
  if (used == 0 && (peer_closed_ || fatal_)) {
    allocator.Release(buffer);
    buffer = nullptr;
    status = EFI_ABORTED;
  } else if (used == 0) {
    WritePlaintextHeader(buffer, kContentApplicationData, version, 0);
    used = kRecordHeaderSize;
  }
  // Plaintext that came before a close or a failure is still delivered; the
  // next call reports the end.
  out->data = buffer;
  out->size = buffer != nullptr ? used : 0;
  return status;
}

}  // namespace tessaro::host::tls
