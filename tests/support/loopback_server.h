// A TCP server on a loopback address (127.0.0.1 or ::1) for socket tests:
// it accepts one connection at a time on its own thread and hands each to
// the test's handler, which works with plain blocking calls.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace tessaro::testing {

class LoopbackServer {
 public:
  // The handler gets the accepted descriptor; the server closes it after
  // the handler returns.
  using Handler = std::function<void(int fd)>;

  LoopbackServer(bool ipv6, Handler handler, int connections = 1);
  ~LoopbackServer();  // joins the thread
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t Port() const { return port_; }

  // Blocking helpers for handlers.
  static std::string ReadExactly(int fd, size_t count);
  static std::string ReadToEnd(int fd);
  static void WriteAll(int fd, const std::string& bytes);
  // Makes the close after the handler returns a RST (zero linger).
  static void ResetOnClose(int fd);

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// A loopback port that refuses every connection for as long as this object
// lives: it is bound but never listens, so the kernel answers a SYN with a
// RST, and no other test can take the port meanwhile (a port bound and let
// go again could be anyone's by the time it is dialled).
class RefusingPort {
 public:
  explicit RefusingPort(bool ipv6);
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace tessaro::testing
