// The static host table every DNS child consults before any server: names
// the host's user pinned to addresses (the command-line client's --resolve).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::host::net {

class HostTable {
 public:
  // Adds one address for the name (names compare without case and without a
  // trailing dot). False, and nothing added, when the name is not a valid
  // host name or the address is neither IPv4 nor IPv6 text.
  bool Add(std::string_view name, std::string_view address);
  void Clear() { entries_.clear(); }

  // The addresses of the family pinned to the name, in the order added.
  // IPv4 addresses use the first four bytes.
  std::vector<std::array<uint8_t, 16>> Find(std::string_view normalised_name, bool ipv6) const;

  // Whether the name is pinned at all, to addresses of either family. A
  // pinned name is the user's answer: it is never looked up elsewhere.
  bool Pins(std::string_view normalised_name) const;

 private:
  struct Entry {
    std::string name;  // normalised by CheckDnsName
    bool ipv6;
    std::array<uint8_t, 16> address;
  };
  std::vector<Entry> entries_;
};

}  // namespace tessaro::host::net
