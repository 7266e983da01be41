// Kernel sockets behind a TcpLink. Every call is non-blocking; the firmware's
// idle wait polls WaitDescriptor() for the events WaitEvents() names.
#include "host/net/socket_link.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace tessaro::host::net {
namespace {

std::atomic<uint64_t> g_receive_calls{0};

EFI_STATUS StatusFromErrno(int error) {
  switch (error) {
    case ECONNREFUSED: return EFI_CONNECTION_REFUSED;
    case ECONNRESET:
    case EPIPE: return EFI_CONNECTION_RESET;
    case ETIMEDOUT: return EFI_TIMEOUT;
    case EHOSTUNREACH: return EFI_HOST_UNREACHABLE;
    case ENETUNREACH: return EFI_NETWORK_UNREACHABLE;
    default: return EFI_DEVICE_ERROR;
  }
}

socklen_t ToSockaddr(const LinkAddress& address, sockaddr_storage* out) {
  std::memset(out, 0, sizeof(*out));
  if (address.ipv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(address.port);
    std::memcpy(&in6->sin6_addr, address.bytes.data(), 16);
    return sizeof(sockaddr_in6);
  }
  auto* in4 = reinterpret_cast<sockaddr_in*>(out);
  in4->sin_family = AF_INET;
  in4->sin_port = htons(address.port);
  std::memcpy(&in4->sin_addr, address.bytes.data(), 4);
  return sizeof(sockaddr_in);
}

LinkAddress FromSockaddr(const sockaddr_storage& in) {
  LinkAddress address;
  if (in.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(in);
    address.ipv6 = true;
    std::memcpy(address.bytes.data(), &in6.sin6_addr, 16);
    address.port = ntohs(in6.sin6_port);
  } else if (in.ss_family == AF_INET) {
    const auto& in4 = reinterpret_cast<const sockaddr_in&>(in);
    std::memcpy(address.bytes.data(), &in4.sin_addr, 4);
    address.port = ntohs(in4.sin_port);
  }
  return address;
}

void SetIntOption(int fd, int level, int name, int value) {
  // Options are advice: a kernel that refuses one still carries the bytes.
  (void)setsockopt(fd, level, name, &value, sizeof(value));
}

// A buffer size the caller asks for is a floor. The kernel's own buffers
// start at least as large as the 64 KiB firmware callers ask for and grow
// with the transfer; fixing the receive buffer at 64 KiB would cap the window
// there, so that every read of the receiver reopens it and the sender's
// transmit work runs in the receiver (a loopback peer's in full), and the
// transfer falls back behind the server.
void RaiseBufferTo(int fd, int name, uint32_t wanted) {
  if (wanted == 0) return;
  int current = 0;
  socklen_t length = sizeof(current);
  if (getsockopt(fd, SOL_SOCKET, name, &current, &length) == 0 && current >= 0 &&
      static_cast<uint32_t>(current) >= wanted) {
    return;
  }
  SetIntOption(fd, SOL_SOCKET, name, static_cast<int>(wanted));
}

void ApplyOptions(int fd, bool ipv6, const LinkOptions& options) {
  if (options.traffic_class != 0) {
    SetIntOption(fd, ipv6 ? IPPROTO_IPV6 : IPPROTO_IP, ipv6 ? IPV6_TCLASS : IP_TOS, options.traffic_class);
  }
  if (options.hop_limit != 0) {
    SetIntOption(fd, ipv6 ? IPPROTO_IPV6 : IPPROTO_IP, ipv6 ? IPV6_UNICAST_HOPS : IP_TTL, options.hop_limit);
  }
  RaiseBufferTo(fd, SO_RCVBUF, options.receive_buffer_size);
  RaiseBufferTo(fd, SO_SNDBUF, options.send_buffer_size);
  SetIntOption(fd, IPPROTO_TCP, TCP_NODELAY, options.nagle ? 0 : 1);
  if (!options.keep_alive) return;
  SetIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  if (options.keep_alive_time_s != 0) SetIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(options.keep_alive_time_s));
  if (options.keep_alive_interval_s != 0) SetIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(options.keep_alive_interval_s));
  if (options.keep_alive_probes != 0) SetIntOption(fd, IPPROTO_TCP, TCP_KEEPCNT, static_cast<int>(options.keep_alive_probes));
}

class SocketLink final : public TcpLink {
 public:
  ~SocketLink() override { CloseDescriptor(); }

  EFI_STATUS Connect(const LinkAddress& local, const LinkAddress& remote, const LinkOptions& options) override {
    CloseDescriptor();
    ResetFacts();
    fd_ = socket(remote.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return EFI_OUT_OF_RESOURCES;
    ApplyOptions(fd_, remote.ipv6, options);
    if (!local.IsUnspecified() || local.port != 0) {
      sockaddr_storage bound;
      socklen_t length = ToSockaddr(local, &bound);
      if (bind(fd_, reinterpret_cast<sockaddr*>(&bound), length) != 0) {
        const EFI_STATUS status = errno == EADDRINUSE ? EFI_ACCESS_DENIED : EFI_INVALID_PARAMETER;
        CloseDescriptor();
        return status;
      }
    }
    sockaddr_storage peer;
    socklen_t length = ToSockaddr(remote, &peer);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&peer), length) == 0) {
      state_ = LinkState::kOpen;
    } else if (errno == EINPROGRESS) {
      state_ = LinkState::kConnecting;
    } else {
      Fail(StatusFromErrno(errno));
    }
    return EFI_SUCCESS;
  }

  bool Pump() override {
    switch (state_) {
      case LinkState::kConnecting: return FinishConnect();
      case LinkState::kOpen: return ReadAhead();
      case LinkState::kIdle:
      case LinkState::kFailed: return false;
    }
    return false;
  }

  bool PumpsInto() const override { return true; }

  size_t PumpInto(std::span<const std::span<uint8_t>> targets, bool* progressed) override {
    if (state_ != LinkState::kOpen || peer_finished_ || Buffered() != 0) {
      *progressed = Pump();
      return 0;
    }
    want_write_ = false;
    if (!buffer_) buffer_.reset(new uint8_t[kSocketReadAhead]);
    // The caller's buffers, then the read-ahead buffer for what follows them:
    // the kernel copies the first bytes to where they are wanted.
    iovec pieces[kMaxDirectTargets + 1];
    size_t count = 0;
    size_t wanted = 0;
    for (const std::span<uint8_t>& target : targets) {
      if (count == kMaxDirectTargets) break;
      if (target.empty()) continue;
      pieces[count++] = iovec{target.data(), target.size()};
      wanted += target.size();
    }
    pieces[count++] = iovec{buffer_.get(), kSocketReadAhead};
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = count;
    ssize_t got;
    do {
      g_receive_calls.fetch_add(1, std::memory_order_relaxed);
      got = recvmsg(fd_, &message, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    size_t placed = 0;
    if (got > 0) {
      placed = std::min(static_cast<size_t>(got), wanted);
      head_ = 0;
      tail_ = static_cast<size_t>(got) - placed;
      *progressed = true;
    } else if (got == 0) {
      peer_finished_ = true;
      *progressed = true;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      *progressed = false;
    } else {
      Fail(StatusFromErrno(errno));
      *progressed = true;
    }
    return placed;
  }

  LinkState State() const override { return state_; }
  EFI_STATUS Error() const override { return error_; }
  size_t Buffered() const override { return tail_ - head_; }

  size_t Read(uint8_t* destination, size_t room) override {
    const size_t count = std::min(room, Buffered());
    if (count == 0) return 0;
    std::memcpy(destination, buffer_.get() + head_, count);
    head_ += count;
    if (head_ == tail_) head_ = tail_ = 0;
    return count;
  }

  bool PeerFinished() const override { return peer_finished_; }

  size_t Write(const uint8_t* source, size_t length) override {
    if (state_ != LinkState::kOpen || length == 0) return 0;
    const ssize_t sent = send(fd_, source, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      want_write_ = static_cast<size_t>(sent) < length;
      return static_cast<size_t>(sent);
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      want_write_ = true;
    } else {
      Fail(StatusFromErrno(errno));
    }
    return 0;
  }

  void Shutdown() override {
    if (fd_ >= 0) (void)shutdown(fd_, SHUT_WR);
  }

  void Abort() override {
    if (fd_ >= 0) {
      // A zero linger turns close(2) into a RST.
      linger hard{1, 0};
      (void)setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    }
    CloseDescriptor();
    ResetFacts();
  }

  void Release() override {
    CloseDescriptor();
    ResetFacts();
  }

  LinkAddress LocalAddress() const override {
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return {};
    return FromSockaddr(local);
  }

  int WaitDescriptor() const override { return fd_; }

  short WaitEvents() const override {
    short events = 0;
    if (state_ == LinkState::kConnecting) events |= POLLOUT;
    if (state_ == LinkState::kOpen) {
      if (!peer_finished_ && Buffered() < kSocketReadAhead) events |= POLLIN;
      if (want_write_) events |= POLLOUT;
    }
    return events;
  }

 private:
  bool FinishConnect() {
    pollfd probe{fd_, POLLOUT, 0};
    if (poll(&probe, 1, 0) <= 0) return false;
    int error = 0;
    socklen_t length = sizeof(error);
    (void)getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error == 0) {
      state_ = LinkState::kOpen;
      ReadAhead();
    } else {
      Fail(StatusFromErrno(error));
    }
    return true;
  }

  // Fills the read-ahead buffer from the kernel until it would block, so
  // that later Receive calls are served from memory.
  bool ReadAhead() {
    bool progressed = false;
    want_write_ = false;
    // One buffer for the link's life, never zero-filled: the kernel writes
    // every byte that is read out.
    if (!buffer_) buffer_.reset(new uint8_t[kSocketReadAhead]);
    while (!peer_finished_ && state_ == LinkState::kOpen && Buffered() < kSocketReadAhead) {
      // Unread bytes move to the front only when the room behind them has
      // become too small for a worthwhile recv, so bytes are rarely moved.
      if (head_ != 0 && kSocketReadAhead - tail_ < kSocketReadAhead / 4) {
        std::memmove(buffer_.get(), buffer_.get() + head_, Buffered());
        tail_ -= head_;
        head_ = 0;
      }
      const size_t room = kSocketReadAhead - tail_;
      g_receive_calls.fetch_add(1, std::memory_order_relaxed);
      const ssize_t got = recv(fd_, buffer_.get() + tail_, room, MSG_DONTWAIT);
      if (got > 0) tail_ += static_cast<size_t>(got);
      if (got > 0) {
        progressed = true;
      } else if (got == 0) {
        peer_finished_ = true;
        progressed = true;
      } else if (errno == EINTR) {
        continue;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        break;
      } else {
        Fail(StatusFromErrno(errno));
        progressed = true;
      }
      if (got > 0 && static_cast<size_t>(got) < room) break;  // the kernel had no more
    }
    return progressed;
  }

  void Fail(EFI_STATUS status) {
    state_ = LinkState::kFailed;
    error_ = status;
  }

  void ResetFacts() {
    state_ = LinkState::kIdle;
    error_ = EFI_SUCCESS;
    peer_finished_ = false;
    want_write_ = false;
    head_ = tail_ = 0;
  }

  void CloseDescriptor() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  LinkState state_ = LinkState::kIdle;
  EFI_STATUS error_ = EFI_SUCCESS;
  bool peer_finished_ = false;
  bool want_write_ = false;
  // Read-ahead bytes: buffer_[head_ .. tail_) are unread; the buffer holds
  // kSocketReadAhead bytes, made on the first read.
  std::unique_ptr<uint8_t[]> buffer_;
  size_t head_ = 0;
  size_t tail_ = 0;
};

}  // namespace

std::unique_ptr<TcpLink> MakeSocketLink() { return std::make_unique<SocketLink>(); }

uint64_t SocketLinkReceiveCalls() { return g_receive_calls.load(std::memory_order_relaxed); }

}  // namespace tessaro::host::net
