// A hostile TLS server on the in-memory fabric, for the tests of what broken
// and malicious servers send: a real OpenSSL server (TLS 1.2 with an
// AES-128-GCM suite) whose every record after the handshake the peer seals
// itself, so that a script can send records of any type and length, raw
// bytes that are no record at all, parts of records, FIN and RST, and
// pauses on the fabric's clock. Scripts are data, so a test table names the
// fault each one plays.
//
//   auto state = std::make_shared<HostilePeerState>();
//   state->script.answers = {{Sealed(23, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhal"), Fin()}};
//   fabric->Listen(address, ServeHostile(&leaf, state));
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/net/fabric.h"
#include "support/certs.h"

namespace tessaro::testing {

struct HostileAct {
  enum class Kind {
    kSealed,  // `bytes` sealed as one record of content type `type`
    kCut,     // the same record, of which only the first `keep` bytes go out
    kRaw,     // `bytes` on the wire as they are
    kFinish,  // FIN
    kReset,   // RST
    kPause,   // what follows goes out `ticks` later
  };
  Kind kind = Kind::kSealed;
  uint8_t type = 23;
  std::string bytes;
  size_t keep = 0;
  uint64_t ticks = 0;
  bool split = false;  // kSealed: records of at most 16384 bytes, as many as it takes
};

// One record, however long.
HostileAct Sealed(uint8_t type, std::string plaintext);
// Application data, in as many records of at most 16384 bytes as it takes.
HostileAct AppData(std::string plaintext);
HostileAct Cut(std::string plaintext, size_t keep);
HostileAct Raw(std::string wire);
HostileAct Fin();
HostileAct Rst();
HostileAct Wait(uint64_t ticks);

struct HostileScript {
  enum class Handshake {
    kComplete,  // the server's flights go out whole, one segment a record
    kSilent,    // the ClientHello is never answered
    kCut,       // the first `handshake_keep` bytes of the server's flights, then FIN or RST
  };
  Handshake handshake = Handshake::kComplete;
  // The server stops taking the client's bytes (a zero window): from the
  // start, once the handshake is done, or once the first request is in.
  enum class Reading { kAlways, kNever, kNotAfterHandshake, kNotAfterFirstRequest };
  Reading reading = Reading::kAlways;
  size_t handshake_keep = 0;
  bool handshake_reset = false;
  // The answer to each request (by its index), once its header block has
  // arrived; each act's bytes are one segment unless `one_segment`.
  std::vector<std::vector<HostileAct>> answers;
  bool one_segment = false;
};

struct HostilePeerState {
  HostileScript script;
  std::vector<std::string> requests;  // every request's header block, in order
  std::string failure;                // why the server or the peer stopped, if it did
  size_t connections = 0;
  bool client_reset = false;          // the client ended a connection with RST
};

// TLS 1.2 ECDHE-ECDSA-AES128-GCM-SHA256 (or the RSA suite for an RSA leaf)
// with `leaf` and `chain`; every connection plays `state`'s script.
host::net::Fabric::Listener ServeHostile(const test::TestCertificate *leaf, std::shared_ptr<HostilePeerState> state,
                                         std::vector<const test::TestCertificate *> chain = {});

}  // namespace tessaro::testing
