/*
 * Turns what a failed stage found into one sentence of advice, built purely from the arguments:
 * there is no shared state and no order of calls. Each public function tests the specific causes
 * first and returns at the first match, so the last return is the catch-all for causes it does not
 * know. That is why the order of the tests matters wherever two could hold at once.
 */
#include "check_advice.h"

#include "status_text.h"

namespace tessaro::fetch {

namespace {

// "CN=boot.example" of a subject, or the whole subject when it has no CN
// first: the part a person recognises.
std::string Named(const std::string &subject) { return subject.empty() ? "the server's certificate" : subject; }

}  // namespace

// The status is tested before the source, so a timeout or a malformed name reads the same wherever
// the look-up went. For boot.example over IPv4 from "system resolver" with EFI_NOT_FOUND, the
// result is "boot.example has no IPv4 address: add an A record for it to the DNS server of the
// host's resolv.conf, or pin it with --resolve".
std::string NameAdvice(const std::string &host, bool ipv6, const std::string &source, EFI_STATUS status) {
  const std::string record = ipv6 ? "an AAAA record" : "an A record";
  if (status == EFI_TIMEOUT) {
    return "no DNS server answered for " + host +
           ": give the platform a DNS server that answers (--dns-server), or pin the name with --resolve";
  }
  if (status == EFI_INVALID_PARAMETER) return "'" + host + "' is not a host name DNS can look up: fix the URL";
  // A pinned name is changed through --resolve, so this case returns before a DNS record is
  // suggested.
  if (source == "host table") {
    return "the host table pins " + host + " to no IPv" + std::string(ipv6 ? "6" : "4") +
           " address: give --resolve an address of that family";
  }
  const std::string server = source == "system resolver" ? "the DNS server of the host's resolv.conf"
                                                         : std::string("the platform's DNS server");
  // Every status not handled above ends here as a missing address; its name does not appear in the
  // text.
  return host + " has no IPv" + std::string(ipv6 ? "6" : "4") + " address: add " + record + " for it to " + server +
         ", or pin it with --resolve";
}

std::string ConnectAdvice(const std::string &address, std::uint16_t port, bool ipv6, EFI_STATUS status) {
  // The brackets keep the colons inside an IPv6 address apart from the one before the port.
  const std::string where = (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
  if (status == EFI_TIMEOUT) {
    return "nothing answers at " + where + ": open the port in the firewall or fix the address";
  }
  if (status == EFI_CONNECTION_REFUSED || status == EFI_CONNECTION_RESET) {
    return "nothing listens at " + where + ": start the HTTPS server there, or fix the port in the URL";
  }
  // The remaining statuses share this line, so the status name is printed to tell them apart.
  return "no route to " + where + " (" + EfiStatusName(status) + "): check the platform's network and address";
}

// The verdict is compared as exact text, so OpenSSL's wording is part of the contract here. Both
// "self-signed" and "self signed" are listed because the spelling differs between OpenSSL
// releases. A verdict that matches nothing still reaches the user through the last return.
std::string CertificateAdvice(const std::string &verify_error, const std::string &subject,
                              const std::string &issuer, int depth, const std::string &verified_name) {
  const std::string who = Named(subject);
  if (verify_error == "hostname mismatch" || verify_error == "IP address mismatch") {
    return who + " does not name " + verified_name + ": reissue it with " + verified_name +
           " in its subjectAltName, or boot from a name it carries";
  }
  if (verify_error == "unable to get local issuer certificate" || verify_error == "unable to get issuer certificate") {
    std::string line = "enroll the issuing CA of " + who;
    if (!issuer.empty()) line += " (" + issuer + ")";
    line += " in TlsCaCertificate";
    // At depth 0 the chain stopped at the server's own certificate, so the missing issuer may be
    // an intermediate the server did not send. Further up, enrolling the CA is the one remedy
    // offered.
    if (depth == 0) line += ", or have the server send its intermediate certificates";
    return line;
  }
  if (verify_error == "self-signed certificate" || verify_error == "self signed certificate") {
    return "enroll " + who + " itself in TlsCaCertificate: the server's certificate is self-signed";
  }
  if (verify_error == "self-signed certificate in certificate chain" ||
      verify_error == "self signed certificate in certificate chain") {
    return "enroll " + who + " in TlsCaCertificate: the server's chain ends at that root";
  }
  if (verify_error == "certificate has expired") return "renew " + who + ": it has expired";
  if (verify_error == "certificate is not yet valid") {
    return who + " is not valid yet: check its start date and the platform's clock";
  }
  // The depth is named when the fault is not in the server's own certificate: depth 2 with
  // "certificate revoked" ends in "(depth 2 of the chain): certificate revoked".
  return "replace " + who + (depth > 0 ? " (depth " + std::to_string(depth) + " of the chain)" : std::string()) +
         ": " + verify_error;
}

std::string HandshakeAdvice(const std::string &failure, bool probed, std::size_t accepted) {
  // A probe that found no accepted suite is firmer evidence than the failure text, so it is tested
  // first. Without a probe, accepted says nothing and is ignored.
  if (probed && accepted == 0) return "no suite of HttpTlsCipherList is accepted by the server";
  // These are searched as substrings, since the failure text may have more around the reason.
  if (failure.find("handshake failure") != std::string::npos || failure.find("no shared cipher") != std::string::npos ||
      failure.find("protocol version") != std::string::npos) {
    return "the server accepts none of the suites the driver offers: enable TLS 1.2 or 1.3 with an AES-GCM suite, "
           "or list one it accepts in HttpTlsCipherList";
  }
  return "the TLS handshake failed (" + (failure.empty() ? std::string("no detail") : failure) +
         "): check the server's TLS set-up";
}

// The caller must pass a failing status: 2xx is not tested here and would get the last line. A 503
// with the reason "Service Unavailable" is quoted as "503 Service Unavailable", and without a
// reason as "503".
std::string StatusAdvice(unsigned status, const std::string &reason, const std::string &path,
                         const std::string &location) {
  const std::string answer = std::to_string(status) + (reason.empty() ? "" : " " + reason);
  if (status >= 300 && status < 400) {
    if (location.empty()) return "the server answers " + answer + " without a Location: serve the file itself";
    return "the server redirects to " + location + ": boot from that URL, or check it with -L";
  }
  if (status == 404 || status == 410) return "the server has no " + path + " (" + answer + "): put the file there";
  if (status == 401 || status == 403) {
    return "the server refuses " + path + " (" + answer + "): the firmware sends no credentials, allow it";
  }
  return "the server answers " + answer + " for " + path + ": the firmware takes only a 2xx answer as its file";
}

}  // namespace tessaro::fetch
