// Small helpers of LinkAddress.
#include <algorithm>
#include <cstdio>

#include <arpa/inet.h>

#include "host/net/tcp_link.h"

namespace tessaro::host::net {

// Tests, prints and builds LinkAddress values, whose bytes stand in network order, an IPv4 address
// using just the first four of them.
bool LinkAddress::IsUnspecified() const {
  const size_t width = ipv6 ? 16 : 4;
  return std::all_of(bytes.begin(), bytes.begin() + width, [](uint8_t b) { return b == 0; });
}

std::string LinkAddress::ToString() const {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(ipv6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof(text));
  char out[INET6_ADDRSTRLEN + 16];
  std::snprintf(out, sizeof(out), ipv6 ? "[%s]:%u" : "%s:%u", text, static_cast<unsigned>(port));
  return out;
}

LinkAddress LinkAddress::V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
  LinkAddress address;
  address.bytes[0] = a;
  address.bytes[1] = b;
  address.bytes[2] = c;
  address.bytes[3] = d;
  address.port = port;
  return address;
}

LinkAddress LinkAddress::V6(const std::array<uint8_t, 16>& bytes, uint16_t port) {
  LinkAddress address;
  address.ipv6 = true;
  address.bytes = bytes;
  address.port = port;
  return address;
}

LinkAddress LinkAddress::Loopback(bool ipv6, uint16_t port) {
  if (!ipv6) return V4(127, 0, 0, 1, port);
  std::array<uint8_t, 16> one{};
  // With the last byte alone set to one, this is ::1.
  one[15] = 1;
  return V6(one, port);
}

}  // namespace tessaro::host::net
