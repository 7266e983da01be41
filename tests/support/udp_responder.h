// A UDP server on a loopback port that answers each datagram through the
// test's handler, on its own thread: a DNS server that answers garbage, or
// a relay that records what a real server said.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace tessaro::testing {

class UdpResponder {
 public:
  // Returns the reply to send, or "" to send none.
  using Handler = std::function<std::string(const std::string& request)>;

  UdpResponder(bool ipv6, Handler handler);
  ~UdpResponder();
  UdpResponder(const UdpResponder&) = delete;
  UdpResponder& operator=(const UdpResponder&) = delete;

  uint16_t Port() const { return port_; }

  // One request/answer exchange with a UDP server on the loopback address.
  static std::string Ask(bool ipv6, uint16_t port, const std::string& request);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tessaro::testing
