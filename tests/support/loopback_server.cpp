/*
 * Runs a test's handler against real TCP connections on loopback, and holds a port that is bound
 * but never listens. Both classes take their socket from BoundSocket, which lets the kernel choose
 * the port. The server listens before its thread starts, so a client can connect as soon as the
 * constructor returns; the thread then accepts, calls the handler and closes, one connection after
 * another.
 */
#include "support/loopback_server.h"

#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessaro::testing {
namespace {

int BoundSocket(bool ipv6, uint16_t* port) {
  const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage address{};
  socklen_t length;
  if (ipv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_loopback;
    length = sizeof(*in6);
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
    in4->sin_family = AF_INET;
    in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof(*in4);
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    close(fd);
    return -1;
  }
  // The address went into bind with port zero, which asks the kernel for a free one, so the chosen
  // port is read back here.
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  return fd;
}

}  // namespace

LoopbackServer::LoopbackServer(bool ipv6, Handler handler, int connections) {
  listener_ = BoundSocket(ipv6, &port_);
  listen(listener_, 8);
  thread_ = std::thread([this, handler = std::move(handler), connections] {
    for (int i = 0; i < connections; ++i) {
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      handler(fd);
      close(fd);
    }
  });
}

LoopbackServer::~LoopbackServer() {
  // Wakes an accept that will never get its connection.
  shutdown(listener_, SHUT_RDWR);
  // The thread still uses listener_ until it ends, so the join comes before the close. It also
  // waits for a handler that is still running.
  if (thread_.joinable()) thread_.join();
  close(listener_);
}

// A result shorter than count means the peer closed or recv failed first: with count 10, four
// bytes and then a close give a string of 4.
std::string LoopbackServer::ReadExactly(int fd, size_t count) {
  std::string bytes(count, '\0');
  size_t got = 0;
  while (got < count) {
    const ssize_t n = recv(fd, bytes.data() + got, count - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

std::string LoopbackServer::ReadToEnd(int fd) {
  std::string bytes;
  char chunk[4096];
  for (;;) {
    const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  return bytes;
}

void LoopbackServer::WriteAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, so the loop goes on from sent. MSG_NOSIGNAL makes a
    // write to a closed connection return an error instead of raising SIGPIPE, which would by
    // default end the test process.
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

void LoopbackServer::ResetOnClose(int fd) {
  linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
}

RefusingPort::RefusingPort(bool ipv6) { fd_ = BoundSocket(ipv6, &port_); }

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace tessaro::testing
