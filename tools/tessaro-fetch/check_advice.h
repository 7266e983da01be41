// The one line a failed --check stage ends with: what to change on the
// server or the platform so that the firmware's download works. Pure
// functions of what the stage found, so each wording is tested on its own.
#pragma once

#include <cstdint>
#include <string>

#include "efi/efi_types.h"

namespace tessaro::fetch {

// A host name that did not resolve. `source` is where the look-up went
// ("host table", "DNS server", "system resolver").
std::string NameAdvice(const std::string &host, bool ipv6, const std::string &source, EFI_STATUS status);

// A TCP connection that did not open.
std::string ConnectAdvice(const std::string &address, std::uint16_t port, bool ipv6, EFI_STATUS status);

// A server certificate the driver does not accept: OpenSSL's verdict and
// the certificate it stopped at (depth 0 is the server's own).
std::string CertificateAdvice(const std::string &verify_error, const std::string &subject,
                              const std::string &issuer, int depth, const std::string &verified_name);

// A handshake that failed without a certificate verdict. `probed` says
// whether --ciphers listed suites and `accepted` how many the server took.
std::string HandshakeAdvice(const std::string &failure, bool probed, std::size_t accepted);

// A status the firmware does not take as its file (anything but 2xx);
// `location` is the redirect target when there is one.
std::string StatusAdvice(unsigned status, const std::string &reason, const std::string &path,
                         const std::string &location);

}  // namespace tessaro::fetch
