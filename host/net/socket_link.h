// The sockets back end: one non-blocking kernel socket per connection.
#pragma once

#include <memory>

#include "host/net/tcp_link.h"

namespace tessaro::host::net {

// Read-ahead size: the TLS layer asks for a 5-byte header and then the
// record body, so one recv(2) of a whole window lets both be served from
// memory. Bounded by this constant whatever the peer sends.
inline constexpr size_t kSocketReadAhead = 64 * 1024;
// A receive whose buffers are waiting while nothing is read ahead takes its
// bytes straight from the kernel, with the read-ahead buffer behind them for
// what follows, in one recvmsg(2). Reading less ahead there would save
// copies but cost a system call per record, which costs more.
inline constexpr size_t kMaxDirectTargets = 8;

std::unique_ptr<TcpLink> MakeSocketLink();

// For tests: the number of recv(2) calls all socket links have made.
uint64_t SocketLinkReceiveCalls();

}  // namespace tessaro::host::net
