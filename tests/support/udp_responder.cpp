/*
 * Answers UDP datagrams on the loopback address from a background thread, and offers a one-shot
 * client for such servers. The constructor binds the socket and learns its port before it starts
 * the thread, so the port is readable once construction ends. Destruction raises the stop flag,
 * joins the thread and then closes the socket.
 */
#include "support/udp_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessaro::testing {
namespace {

// Returns the size of the chosen family's address, not of the whole storage, for use as the length
// in bind and sendto.
socklen_t Loopback(bool ipv6, uint16_t port, sockaddr_storage* out) {
  *out = {};
  if (ipv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(out);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_loopback;
    in6->sin6_port = htons(port);
    return sizeof(*in6);
  }
  auto* in4 = reinterpret_cast<sockaddr_in*>(out);
  in4->sin_family = AF_INET;
  in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  in4->sin_port = htons(port);
  return sizeof(*in4);
}

}  // namespace

UdpResponder::UdpResponder(bool ipv6, Handler handler) {
  fd_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_storage address;
  // Port 0 lets the system pick a free port, which getsockname then reads back.
  socklen_t length = Loopback(ipv6, 0, &address);
  bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
  getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  // The thread owns the handler and calls it there, so state the handler shares with the test
  // needs its own synchronisation.
  thread_ = std::thread([this, handler = std::move(handler)] {
    char buffer[4096];
    while (!stop_) {
      pollfd wait{fd_, POLLIN, 0};
      if (poll(&wait, 1, 50) <= 0) continue;  // re-checks stop_
      sockaddr_storage from{};
      socklen_t from_length = sizeof(from);
      const ssize_t got = recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
      if (got <= 0) continue;
      const std::string reply = handler(std::string(buffer, static_cast<size_t>(got)));
      if (!reply.empty()) sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), from_length);
    }
  });
}

UdpResponder::~UdpResponder() {
  stop_ = true;
  // Joining first keeps the thread from using a closed descriptor.
  if (thread_.joinable()) thread_.join();
  close(fd_);
}

// Returns an empty string when no answer arrives within 5 seconds.
std::string UdpResponder::Ask(bool ipv6, uint16_t port, const std::string& request) {
  const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_storage address;
  const socklen_t length = Loopback(ipv6, port, &address);
  sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&address), length);
  std::string reply;
  pollfd wait{fd, POLLIN, 0};
  if (poll(&wait, 1, 5000) > 0) {
    char buffer[4096];
    const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
    if (got > 0) reply.assign(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return reply;
}

}  // namespace tessaro::testing
