// A fabric peer that is a real OpenSSL TLS server (TlsTestServer): the
// client's bytes go to it as they arrive, every record it writes goes back
// as one segment, and each complete HTTP request (up to its blank line) it
// decrypts is answered with the response the test gives.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/net/fabric.h"
#include "support/tls_test_server.h"

namespace tessaro::testing {

struct TlsPeerState {
  std::unique_ptr<test::TlsTestServer> server;
  // The answer to one request (the request's bytes in, the response out).
  std::function<std::string(const std::string &request)> respond;
  // Runs on the server just before each answer is written (to ask for a
  // key update or a renegotiation, say).
  std::function<void(test::TlsTestServer &)> before_answer;
  std::string requests;  // every plaintext byte the client sent
  size_t answered = 0;   // bytes of `requests` already answered
  bool peer_closed = false;
};

// Every connection to the listener talks to `state`'s server.
host::net::Fabric::Listener ServeTls(std::shared_ptr<TlsPeerState> state);

}  // namespace tessaro::testing
