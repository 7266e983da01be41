/*
 * Keeps pinned names as a flat list in the order added: adding normalises and parses, and both
 * lookups scan for an exact match, so callers must pass names already normalised.
 */
#include "host/net/host_table.h"

#include <arpa/inet.h>

#include "host/net/dns_name.h"

namespace tessaro::host::net {

bool HostTable::Add(std::string_view name, std::string_view address) {
  Entry entry;
  if (EfiError(CheckDnsName(name, &entry.name))) return false;
  std::string text(address);
  // The bracketed form works too: "[::1]" has five characters, and the middle three, "::1", are
  // parsed.
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  // inet_pton stops at the first NUL, so text after one would go unnoticed.
  if (text.find('\0') != std::string::npos) return false;
  entry.address = {};
  if (inet_pton(AF_INET, text.c_str(), entry.address.data()) == 1) {
    entry.ipv6 = false;
  } else if (inet_pton(AF_INET6, text.c_str(), entry.address.data()) == 1) {
    entry.ipv6 = true;
  } else {
    return false;
  }
  entries_.push_back(std::move(entry));
  return true;
}

std::vector<std::array<uint8_t, 16>> HostTable::Find(std::string_view normalised_name, bool ipv6) const {
  std::vector<std::array<uint8_t, 16>> found;
  for (const Entry& entry : entries_) {
    if (entry.ipv6 == ipv6 && entry.name == normalised_name) found.push_back(entry.address);
  }
  return found;
}

bool HostTable::Pins(std::string_view normalised_name) const {
  for (const Entry& entry : entries_) {
    if (entry.name == normalised_name) return true;
  }
  return false;
}

}  // namespace tessaro::host::net
