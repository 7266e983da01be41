/*
 * Supplies DNS children with configured servers and a cache of earlier answers. A child asks for
 * the servers when its own configuration names none; with caching enabled it tries the cache
 * before the resolver and stores what the resolver returns. Expired entries are removed only when
 * their name is looked up again.
 */
#include "host/net/dns_service.h"

#include <algorithm>

#include "host/net/ip_config.h"

namespace tessaro::host::net {

DnsService::DnsService(bool ipv6, HostTable& hosts, IpConfig& ip_config, DnsSettings& settings, NetServices& services)
    : ipv6_(ipv6), hosts_(hosts), ip_config_(ip_config), settings_(settings), services_(services) {}

std::vector<DnsAddress> DnsService::ConfiguredServers() const {
  std::vector<DnsAddress> servers;
  if (ipv6_) {
    for (const EFI_IPv6_ADDRESS& server : ip_config_.DnsServers6()) {
      DnsAddress address{};
      std::copy(std::begin(server.Addr), std::end(server.Addr), address.begin());
      servers.push_back(address);
    }
  } else {
    for (const EFI_IPv4_ADDRESS& server : ip_config_.DnsServers4()) {
      DnsAddress address{};
      std::copy(std::begin(server.Addr), std::end(server.Addr), address.begin());
      servers.push_back(address);
    }
  }
  return servers;
}

const std::vector<DnsAddress>* DnsService::CacheFind(const std::string& name) {
  auto it = cache_.find(name);
  if (it == cache_.end()) return nullptr;
  // The expiry tick itself already counts as expired.
  if (it->second.expires <= services_.Now()) {
    cache_.erase(it);
    return nullptr;
  }
  // Points into the map, so copy it before the entry is erased or replaced.
  return &it->second.addresses;
}

void DnsService::CacheStore(const std::string& name, std::vector<DnsAddress> addresses, uint32_t ttl_seconds) {
  if (ttl_seconds == 0 || addresses.empty()) return;
  // Widened to 64 bits before multiplying, so a large TTL cannot overflow.
  cache_[name] = Cached{std::move(addresses), services_.Now() + uint64_t{ttl_seconds} * kTicksPerSecond};
}

}  // namespace tessaro::host::net
