/*
 * Connects a fabric connection to the OpenSSL test server. Each arrival is fed in and pumped,
 * complete requests are answered, and only then are the server's records sent, so handshake output
 * and answers leave by the same path. Progress is kept in the shared TlsPeerState, where the test
 * can read it.
 */
#include "support/tls_fabric_peer.h"

namespace tessaro::testing {
namespace {

class TlsFabricPeer final : public host::net::FabricPeer {
 public:
  explicit TlsFabricPeer(std::shared_ptr<TlsPeerState> state) : state_(std::move(state)) {}

  void OnReceive(host::net::FabricConnection &connection) override {
    std::string bytes = connection.TakeReceived();
    test::TlsTestServer &server = *state_->server;
    server.Receive(std::span(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
    server.Pump();
    const std::vector<uint8_t> &plain = server.received();
    // The server's plaintext accumulates, so the whole copy is replaced each time and the
    // `answered` offset stays valid.
    state_->requests.assign(plain.begin(), plain.end());
    // Answer each request whose header block is complete.
    for (;;) {
      size_t end = state_->requests.find("\r\n\r\n", state_->answered);
      if (end == std::string::npos || !state_->respond) break;
      std::string request = state_->requests.substr(state_->answered, end + 4 - state_->answered);
      // Skips the blank line too: a terminator found at 16 moves the offset to 20, where a
      // pipelined second request would start.
      state_->answered = end + 4;
      if (state_->before_answer) state_->before_answer(server);
      server.Write(state_->respond(request));
    }
    state_->peer_closed = server.peer_closed();
    for (const test::Record &record : server.TakeRecords()) {
      connection.Send(std::string(record.begin(), record.end()));
    }
  }

 private:
  std::shared_ptr<TlsPeerState> state_;
};

}  // namespace

host::net::Fabric::Listener ServeTls(std::shared_ptr<TlsPeerState> state) {
  // The captured shared_ptr keeps the state alive as long as the listener, and each accepted peer
  // holds a further reference.
  return [state](const host::net::LinkAddress &) {
    return host::net::FabricAnswer::Accept(std::make_unique<TlsFabricPeer>(state));
  };
}

}  // namespace tessaro::testing
