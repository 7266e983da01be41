// A fabric peer for tests of the response path: a real OpenSSL TLS server
// that answers the driver's requests with replies the test writes record by
// record. The test decides how the response bytes fall into TLS records
// (one step of data is one record), which records travel together in one
// TCP segment, what else the stream carries between them (key updates,
// session tickets, warning alerts) and when it arrives (pauses on the
// fabric's clock).
//
//   auto state = std::make_shared<ResponsePeerState>();
//   state->answer = [](size_t index, const std::string &request) {
//     return Reply{{Data("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n"), Data("ok")}};
//   };
//   fabric->Listen(address, ServeResponses({.certificate = &chain.leaf}, state));
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/net/fabric.h"
#include "support/certs.h"

namespace tessaro::testing {

struct ReplyStep {
  enum class Kind {
    kData,           // `bytes` in one record (OpenSSL cuts more than 16384 bytes into several)
    kKeyUpdate,      // TLS 1.3 KeyUpdate; the client is not asked to update its own keys
    kSessionTicket,  // TLS 1.3 NewSessionTicket
    kWarningAlert,   // TLS 1.2 warning alert `bytes[0]` (ResponsePeerOptions::own_tls12_records)
    kPause,          // what follows reaches the client `ticks` later
  };
  Kind kind = Kind::kData;
  std::string bytes;
  uint64_t ticks = 0;
};

ReplyStep Data(std::string bytes);
ReplyStep KeyUpdate();
ReplyStep SessionTicket();
ReplyStep WarningAlert(uint8_t description = 90);  // user_canceled
ReplyStep Pause(uint64_t ticks);

struct Reply {
  std::vector<ReplyStep> steps;
  // All records of the reply in one TCP segment, else one segment each.
  bool one_segment = false;
};

struct ResponsePeerOptions {
  const test::TestCertificate *certificate = nullptr;
  std::vector<const test::TestCertificate *> chain = {};
  std::optional<int> version = {};  // TLS1_2_VERSION or TLS1_3_VERSION; both when empty
  std::string tls12_ciphers = {};
  int session_tickets = 2;
  // After the handshake the peer seals its records itself (TLS 1.2,
  // AES-128-GCM-SHA256 suites), so that it can send warning alerts.
  bool own_tls12_records = false;
  // When not 0: once the handshake is done, the peer takes in only this many
  // bytes of what the client sends next until it has seen them, so that the
  // client's transmission completes on a later poll, not in the call that
  // starts it.
  size_t throttle = 0;
};

struct ResponsePeerState {
  // Called once for each request whose header block has arrived, with the
  // number of requests before it; what it returns goes back at once (an
  // empty reply sends nothing, so that a later answer can carry several
  // responses).
  std::function<Reply(size_t index, const std::string &request)> answer;
  std::vector<std::string> requests;  // every request received, in order
  std::string failure;                // why the server or the peer stopped, if it did
  size_t connections = 0;
};

// Every connection to the listener gets a server of its own and shares
// `state`.
host::net::Fabric::Listener ServeResponses(ResponsePeerOptions options, std::shared_ptr<ResponsePeerState> state);

}  // namespace tessaro::testing
