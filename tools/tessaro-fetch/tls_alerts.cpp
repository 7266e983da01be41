/*
 * Adds a plain explanation to a TLS failure text by taking what follows "alert " and looking it up
 * in a constant table. The given reason stays whole at the front of the result, whether or not a
 * meaning is found.
 */
#include "tls_alerts.h"

namespace tessaro::fetch {

namespace {

// Alert names as OpenSSL spells them after "alert " (RFC 8446 section 6),
// and what a server means by each.
constexpr struct {
  // Compared with the whole rest of the reason, so case must match and trailing text prevents a
  // match.
  std::string_view alert;
  std::string_view meaning;
} kAlerts[] = {
    {"certificate required", "the server requires a client certificate, and the driver sends none"},
    {"handshake failure", "the server found no TLS version, cipher suite or group in common"},
    {"protocol version", "the server speaks none of the TLS versions offered"},
    {"insufficient security", "the server wants stronger cipher suites than those offered"},
    {"unrecognized name", "the server has no site for the host name sent as SNI"},
    {"access denied", "the server refuses this client"},
    {"unknown ca", "the server does not trust the certificate it was given"},
    {"bad certificate", "the server rejected the client's certificate"},
    {"certificate unknown", "the server rejected the client's certificate"},
    {"internal error", "the server failed on its side"},
    {"decode error", "the server could not read what it received"},
    {"decrypt error", "the server could not verify the handshake"},
    {"unexpected message", "the server received a message out of order"},
    {"bad record mac", "a record was damaged on the way"},
    {"no application protocol", "the server speaks none of the application protocols offered"},
};

}  // namespace

std::string ExplainTlsFailure(std::string_view reason) {
  const std::size_t at = reason.find("alert ");
  if (at != std::string_view::npos) {
    // 6 is the length of "alert ". In "tlsv13 alert certificate required" the match is at 7, so
    // the name starts at 13 and is "certificate required". A reason ending right after "alert "
    // gives an empty name, which matches no row.
    const std::string_view name = reason.substr(at + 6);
    for (const auto &entry : kAlerts) {
      if (name == entry.alert) return std::string(reason) + ": " + std::string(entry.meaning);
    }
  }
  return std::string(reason);
}

}  // namespace tessaro::fetch
