/*
 * Keeps one TLS service per firmware and turns each child's session events into verdicts and
 * counters that can be read after the child is gone. Installing a service publishes its binding,
 * whose callbacks build and delete the children. Children report handshakes, failures and
 * decrypted records through the Note methods, and the free functions at the end look the service
 * up by firmware and return copies.
 */
#include "host/tls/tls_service.h"

#include <algorithm>
#include <map>
#include <utility>

#include "host/firmware.h"
#include "host/tls/key_log.h"
#include "host/tls/record_format.h"
#include "host/tls/tls_service_internal.h"

namespace tessaro::host {
namespace tls {
namespace {

// One service per firmware; a firmware's service goes at its shutdown.
std::map<Firmware *, std::unique_ptr<TlsService>> &Services() {
  // Built on first use, so a lookup before any install finds an empty map.
  static std::map<Firmware *, std::unique_ptr<TlsService>> services;
  return services;
}

}  // namespace

// An empty path leaves the key log null, and sessions then register no key log callback. Otherwise
// all sessions share the one file object.
TlsService::TlsService(Firmware &firmware, const TlsServiceOptions &options)
    : firmware_(firmware),
      key_log_(options.key_log_path.empty() ? nullptr : std::make_shared<KeyLogFile>(options.key_log_path)),
      binding_(
          firmware, gEfiTlsServiceBindingProtocolGuid,
          [this](std::vector<ProtocolInterface> &protocols, void **context) { return MakeChild(protocols, context); },
          [](void *context) { delete static_cast<TlsChild *>(context); }) {}

TlsService::~TlsService() = default;

TlsService *TlsService::Of(Firmware &firmware) {
  const auto found = Services().find(&firmware);
  return found != Services().end() ? found->second.get() : nullptr;
}

EFI_STATUS TlsService::Install() {
  EFI_HANDLE handle = nullptr;
  return binding_.Install(&handle);
}

// The session is created first, so a failure returns before there is a child to clean up. The
// interfaces handed out belong to the child and last only as long as it does.
EFI_STATUS TlsService::MakeChild(std::vector<ProtocolInterface> &protocols, void **context) {
  std::unique_ptr<TlsSession> session = TlsSession::Create(key_log_);
  if (!session) return EFI_OUT_OF_RESOURCES;
  auto *child = new TlsChild(*this, std::move(session));
  protocols = {
      {&gEfiTlsProtocolGuid, child->tls()},
      {&gEfiTlsConfigurationProtocolGuid, child->configuration()},
  };
  *context = child;  // owned by the binding from here; its destroy callback deletes it
  return EFI_SUCCESS;
}

// A handshake that succeeds overwrites the verify error and certificate fault of an earlier one
// but leaves the last failure text standing.
void TlsService::NoteHandshakeEnd(const TlsSession &session) {
  ++activity_.handshakes_ended;
  last_verify_error_ = session.verify_error();
  last_certificate_fault_ = session.certificate_fault();
  if (session.state() == EfiTlsSessionError) {
    last_failure_ = session.failure();
    ++activity_.failures;
  }
}

void TlsService::NotePlaintext(const uint8_t *records, size_t size) {
  // The output of a decryption is plaintext records, each behind its
  // five-byte header (record_format.h); only application data counts.
  for (size_t at = 0; at + kRecordHeaderSize <= size;) {
    uint16_t length = 0;
    std::memcpy(&length, records + at + 3, sizeof length);
    // Clamped to what is left of the buffer, so an overlong length cannot lead past its end. The
    // loop condition keeps the subtraction from wrapping.
    const size_t payload = std::min<size_t>(length, size - at - kRecordHeaderSize);
    const uint8_t *data = records + at + kRecordHeaderSize;
    if (records[at] == kContentApplicationData && payload > 0) {
      activity_.plaintext_bytes_in += payload;
      if (awaiting_first_plaintext_) {
        // Only the first non-empty record is sampled: 20 bytes of payload leave 16 here, while 3
        // bytes leave 3 and later records add nothing.
        first_plaintext_.assign(reinterpret_cast<const char *>(data), std::min<size_t>(payload, 16));
        awaiting_first_plaintext_ = false;
      }
    }
    // Advances at least five bytes even for an empty record, so the loop ends.
    at += kRecordHeaderSize + payload;
  }
}

// Handshake failures are counted in NoteHandshakeEnd instead, so one failure is not counted twice.
void TlsService::NoteFailure(const TlsSession &session) {
  last_failure_ = session.failure();
  ++activity_.failures;
}

}  // namespace tls

EFI_STATUS InstallTlsService(Firmware &firmware, const TlsServiceOptions &options) {
  if (tls::TlsService::Of(firmware) != nullptr) return EFI_ALREADY_STARTED;
  auto service = std::make_unique<tls::TlsService>(firmware, options);
  const EFI_STATUS status = service->Install();
  if (EfiError(status)) return status;
  // Registered only once the binding is installed; on the error return above, the service is
  // simply destroyed.
  tls::Services().emplace(&firmware, std::move(service));
  Firmware *owner = &firmware;
  firmware.AtShutdown([owner] { tls::Services().erase(owner); });
  return EFI_SUCCESS;
}

std::string TlsLastVerifyError(Firmware &firmware) {
  const tls::TlsService *service = tls::TlsService::Of(firmware);
  return service != nullptr ? service->last_verify_error() : "";
}

std::string TlsLastFailure(Firmware &firmware) {
  const tls::TlsService *service = tls::TlsService::Of(firmware);
  return service != nullptr ? service->last_failure() : "";
}

TlsCertificateAtFault TlsLastCertificateAtFault(Firmware &firmware) {
  const tls::TlsService *service = tls::TlsService::Of(firmware);
  if (service == nullptr) return {};
  const tls::CertificateFault &fault = service->last_certificate_fault();
  return {fault.subject, fault.issuer, fault.depth};
}

std::string TlsFirstPlaintext(Firmware &firmware) {
  const tls::TlsService *service = tls::TlsService::Of(firmware);
  return service != nullptr ? service->first_plaintext() : "";
}

TlsActivity TlsActivityOf(Firmware &firmware) {
  const tls::TlsService *service = tls::TlsService::Of(firmware);
  return service != nullptr ? service->activity() : TlsActivity{};
}

// Reads the live session, whose text is cleared when it returns to the not-started state, unlike
// the service's copy.
std::string TlsVerifyError(EFI_TLS_PROTOCOL *tls) {
  tls::TlsChild *child = tls::TlsChild::FromTls(tls);
  return child != nullptr ? child->session().verify_error() : "";
}

std::string TlsFailure(EFI_TLS_PROTOCOL *tls) {
  tls::TlsChild *child = tls::TlsChild::FromTls(tls);
  return child != nullptr ? child->session().failure() : "";
}

}  // namespace tessaro::host
