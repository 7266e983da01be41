// One TLS client session of the emulated firmware: an OpenSSL 3 SSL driven
// record by record, with the semantics of EFI_TLS_PROTOCOL but none of its
// calling conventions (those are in tls_protocol.cpp).
//
// The caller pumps it, as the HTTPS driver does: BuildResponse with nothing to
// start, then with each record received until the state says the handshake is
// over; Encrypt and Decrypt for application data; SetState(Closing) and
// BuildResponse for close_notify. Nothing blocks and nothing is sent behind
// the caller's back: every byte to send comes out of one of those calls.
#pragma once

#include "efi/efi_tls.h"

#include "host/tls/cipher_suites.h"
#include "host/tls/openssl_ptr.h"
#include "host/tls/record_channel.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaro::host::tls {

class KeyLogFile;

// A certificate that failed verification: its subject and issuer in RFC 2253
// form ("CN=boot.example,O=Example"), and its depth in the chain (0: the
// server's own certificate).
struct CertificateFault {
  std::string subject;
  std::string issuer;
  int depth = -1;
};

// Where the buffers handed back by Encrypt and Decrypt come from: the
// firmware pool in the firmware (the caller frees them with FreePool), the
// heap in engine tests.
class OutputAllocator {
 public:
  virtual void *Allocate(size_t size) = 0;
  virtual void Release(void *buffer) = 0;

 protected:
  ~OutputAllocator() = default;
};

struct OutputBuffer {
  uint8_t *data = nullptr;  // from the OutputAllocator; the caller's to release
  size_t size = 0;
};

class TlsSession {
 public:
  // Null when OpenSSL cannot make the context. `key_log`, when given, receives
  // the secrets of every handshake of this session.
  static std::unique_ptr<TlsSession> Create(std::shared_ptr<KeyLogFile> key_log = nullptr);
  ~TlsSession();
  TlsSession(const TlsSession &) = delete;
  TlsSession &operator=(const TlsSession &) = delete;

  // Session settings. They shape the next handshake, so they may change only
  // while the session is EfiTlsSessionNotStarted (EFI_NOT_READY otherwise),
  // and a refused value leaves the previous one in force.
  EFI_STATUS SetConnectionEnd(UINT32 end);
  EFI_STATUS SetVersion(EFI_TLS_VERSION version);
  EFI_STATUS SetVerifyMethod(EFI_TLS_VERIFY method);
  EFI_STATUS SetVerifyHost(EFI_TLS_VERIFY_HOST_FLAG flags, const char *host_name);
  EFI_STATUS SetCipherList(std::span<const EFI_TLS_CIPHER> ciphers);

  // Adds one DER certificate to the trust anchors; anything that is not
  // exactly one certificate is refused and nothing changes. Only certificates
  // added here are trusted, never the host's own store.
  EFI_STATUS AddTrustedCertificate(ByteView der);

  // EfiTlsSessionNotStarted drops the current connection so that the next
  // BuildResponse starts a new handshake; EfiTlsSessionClosing makes the next
  // BuildResponse produce close_notify (nothing after a fatal error or before
  // a handshake has finished). Other states cannot be set.
  EFI_STATUS SetState(UINT32 state);

  EFI_TLS_SESSION_STATE state() const { return state_; }
  EFI_TLS_CONNECTION_END connection_end() const { return EfiTlsClient; }
  EFI_TLS_VERIFY verify_method() const { return verify_method_; }
  EFI_TLS_VERIFY_HOST_FLAG host_flags() const { return host_flags_; }
  // Empty when no host-name check is configured.
  const std::string &host_name() const { return host_name_; }

  // What the handshake negotiated; empty before it has finished.
  std::optional<EFI_TLS_VERSION> NegotiatedVersion() const;
  std::optional<EFI_TLS_CIPHER> NegotiatedCipher() const;
  std::optional<EFI_TLS_SESSION_ID> SessionId() const;
  std::optional<EFI_TLS_RANDOM> ClientRandom() const;
  std::optional<EFI_TLS_RANDOM> ServerRandom() const;

  // OpenSSL's verdict on the server's certificate in the latest handshake
  // ("certificate has expired", "hostname mismatch", ...), empty when it
  // verified or was not examined. Kept with EFI_TLS_VERIFY_NONE too, where it
  // does not stop the handshake.
  const std::string &verify_error() const { return verify_error_; }
  // Why the session entered EfiTlsSessionError, empty while it has not.
  const std::string &failure() const { return failure_; }
  // The certificate verification first stopped at in the latest handshake
  // (depth -1 when none did), so that a report can name it.
  const CertificateFault &certificate_fault() const { return certificate_fault_; }

  // One received record (or several, or none) in; the bytes to send out. With
  // *buffer_size too small nothing is lost: the answer is EFI_BUFFER_TOO_SMALL
  // with the size needed, and a second call with the same input and a larger
  // buffer returns the same bytes without feeding the input twice. Fatal
  // errors are not statuses: the state becomes EfiTlsSessionError and the
  // output holds the alert for the peer.
  EFI_STATUS BuildResponse(ByteView received, uint8_t *buffer, size_t *buffer_size);

  // Plaintext records (5-byte header with a native-order length, then the
  // data; application data only, at most 16384 bytes each) in, wire records
  // out in one buffer from `allocator`. Bytes OpenSSL still had to send (the
  // answer to a key update, say) lead the output.
  EFI_STATUS Encrypt(std::span<const ByteView> records, OutputAllocator &allocator, OutputBuffer *out);

  // Wire records in; one plaintext record per record of application data out,
  // in the same header form; a single empty record when the input carried
  // none (a TLS 1.3 session ticket or key update, consumed here). EFI_ABORTED
  // once the peer has closed the session or it has failed.
  EFI_STATUS Decrypt(std::span<const ByteView> records, OutputAllocator &allocator, OutputBuffer *out);

 private:
  TlsSession(SslCtxPtr context, std::shared_ptr<KeyLogFile> key_log);

  static void KeyLogLine(const SSL *ssl, const char *line);
  static int NoteVerification(int verified, X509_STORE_CTX *store);

  void EnterState(EFI_TLS_SESSION_STATE next);
  EFI_STATUS Advance(ByteView received);
  EFI_STATUS StartHandshake();
  bool ApplySettings(SSL *ssl) const;
  void ContinueHandshake();
  void ReadAlerts();
  void ReadRefused();
  void SendCloseNotify();
  void PeerClosed();
  void Fail();
  void RecordVerification();
  EFI_TLS_VERSION RecordVersion() const;
  bool SettingsLocked() const { return state_ != EfiTlsSessionNotStarted; }

  // Declared before ssl_ so that it outlives the BIO the SSL holds.
  RecordChannel channel_;
  SslCtxPtr context_;
  SslPtr ssl_;
  std::shared_ptr<KeyLogFile> key_log_;

  EFI_TLS_SESSION_STATE state_ = EfiTlsSessionNotStarted;
  bool peer_closed_ = false;
  bool fatal_ = false;

  // Settings for the next handshake.
  std::optional<int> pinned_version_;
  std::optional<CipherSelection> ciphers_;
  EFI_TLS_VERIFY verify_method_ = EFI_TLS_VERIFY_PEER;
  EFI_TLS_VERIFY_HOST_FLAG host_flags_ = EFI_TLS_VERIFY_FLAG_NONE;
  std::string host_name_;

  std::string verify_error_;
  std::string failure_;
  CertificateFault certificate_fault_;

  // The input of a BuildResponse that ended in EFI_BUFFER_TOO_SMALL, so that
  // its retry is recognised and not fed to OpenSSL a second time.
  std::vector<uint8_t> retry_input_;
  bool awaiting_retry_ = false;
  // Plaintext that straddles fragments is gathered here before encryption.
  std::vector<uint8_t> gather_;
};

}  // namespace tessaro::host::tls
