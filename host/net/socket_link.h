// The sockets back end: one non-blocking kernel socket per connection.
#pragma once

#include <memory>

#include "host/net/tcp_link.h"

namespace tessaro::host::net {

// Read-ahead size: the TLS layer asks for a 5-byte header and then the
// record body, so one recv(2) of a whole window lets both be served from
// memory. Bounded by this constant whatever the peer sends.
inline constexpr size_t kSocketReadAhead = 64 * 1024;

std::unique_ptr<TcpLink> MakeSocketLink();

// For tests: the number of recv(2) calls all socket links have made.
uint64_t SocketLinkReceiveCalls();

}  // namespace tessaro::host::net
