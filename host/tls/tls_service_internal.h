// The TLS service behind InstallTlsService: its service binding, its
// children, and the verdicts kept for the host's tools.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/service_binding.h"
#include "host/tls/tls_child.h"
#include "host/tls/tls_service.h"

namespace tessaro::host::tls {

class KeyLogFile;

class TlsService {
 public:
  TlsService(Firmware &firmware, const TlsServiceOptions &options);
  ~TlsService();
  TlsService(const TlsService &) = delete;
  TlsService &operator=(const TlsService &) = delete;

  // The service of `firmware`, or null.
  static TlsService *Of(Firmware &firmware);

  // Publishes the service binding on a handle of its own.
  EFI_STATUS Install();

  Firmware &firmware() { return firmware_; }

  // Called by a child whose session has started its handshake.
  void NoteHandshakeBegun() {
    ++activity_.handshakes_begun;
    first_plaintext_.clear();
    awaiting_first_plaintext_ = true;
  }
  // Called by a child with the plaintext records it has decrypted.
  void NotePlaintext(const uint8_t *records, size_t size);
  const std::string &first_plaintext() const { return first_plaintext_; }
  // Called by a child when a handshake has reached its end, either way.
  void NoteHandshakeEnd(const TlsSession &session);
  // Called by a child whose session has failed after its handshake.
  void NoteFailure(const TlsSession &session);
  const std::string &last_verify_error() const { return last_verify_error_; }
  const std::string &last_failure() const { return last_failure_; }
  const CertificateFault &last_certificate_fault() const { return last_certificate_fault_; }
  const TlsActivity &activity() const { return activity_; }

 private:
  EFI_STATUS MakeChild(std::vector<ProtocolInterface> &protocols, void **context);

  Firmware &firmware_;
  std::shared_ptr<KeyLogFile> key_log_;
  std::string last_verify_error_;
  std::string last_failure_;
  CertificateFault last_certificate_fault_;
  TlsActivity activity_;
  std::string first_plaintext_;
  bool awaiting_first_plaintext_ = false;
  // Last: its destructor removes the children left, which still reach back
  // into the members above.
  ServiceBinding binding_;
};

}  // namespace tessaro::host::tls
