// The emulated firmware's TLS: EFI_TLS_SERVICE_BINDING_PROTOCOL on a handle
// of its own, whose children carry EFI_TLS_PROTOCOL and
// EFI_TLS_CONFIGURATION_PROTOCOL, each child one OpenSSL 3 client session.
//
//   tessaro::host::Firmware firmware;
//   tessaro::host::InstallTlsService(firmware, {.key_log_path = "/tmp/keys.txt"});
//   ... the driver finds the binding with LocateProtocol and creates children ...
//   std::string why = tessaro::host::TlsLastVerifyError(firmware);  // "certificate has expired"
#pragma once

#include <cstdint>
#include <string>

#include "efi/efi_tls.h"

namespace tessaro::host {

class Firmware;

struct TlsServiceOptions {
  // Where to append the NSS key log ("SSLKEYLOGFILE" format) of every
  // session, for decrypting packet captures. Empty, the default: no key log,
  // whatever the environment says.
  std::string key_log_path;
};

// Installs the TLS service binding on a new handle of `firmware`. The service
// lives until the firmware shuts down, which also removes the children the
// driver left behind. EFI_ALREADY_STARTED when this firmware has one.
EFI_STATUS InstallTlsService(Firmware &firmware, const TlsServiceOptions &options = {});

// OpenSSL's verdict on the server certificate of the latest handshake that
// got that far on `firmware` ("certificate has expired", "hostname
// mismatch", "unable to get local issuer certificate"...), "" when it
// verified or no handshake has reached a verdict. It outlives the child.
std::string TlsLastVerifyError(Firmware &firmware);

// The certificate the latest handshake's verification first failed at: its
// subject and issuer in RFC 2253 form ("CN=boot.example,O=Example") and its
// depth in the chain (0: the server's own). Depth -1 when the latest verdict
// named no certificate (it verified, or no handshake got that far).
struct TlsCertificateAtFault {
  std::string subject;
  std::string issuer;
  int depth = -1;
};
TlsCertificateAtFault TlsLastCertificateAtFault(Firmware &firmware);

// Why the latest failed session of `firmware` failed ("certificate verify
// failed", "tlsv1 alert handshake failure"...), "" when none has failed.
std::string TlsLastFailure(Firmware &firmware);

// How many sessions of `firmware` began a handshake, ended one (either way),
// and failed (in the handshake or after it), since the service was
// installed: a tool that notes them before a call can tell what happened
// during it, even when the driver has destroyed the child since. A
// handshake begun and not ended is one whose connection went away under it.
struct TlsActivity {
  std::uint64_t handshakes_begun = 0;
  std::uint64_t handshakes_ended = 0;
  std::uint64_t failures = 0;
  std::uint64_t plaintext_bytes_in = 0;  // application data decrypted, record headers not counted
};
TlsActivity TlsActivityOf(Firmware &firmware);

// The first bytes (at most 16) of application data decrypted by the session
// that began its handshake last, "" before any: whether a server's answer
// starts like HTTP at all, which the driver's callers cannot see.
std::string TlsFirstPlaintext(Firmware &firmware);

// The same two for one child, found by its EFI_TLS_PROTOCOL; "" for a
// pointer that is not a live child's.
std::string TlsVerifyError(EFI_TLS_PROTOCOL *tls);
std::string TlsFailure(EFI_TLS_PROTOCOL *tls);

}  // namespace tessaro::host
