// What the DNS children of one controller and one IP version share: the
// host table, the IP configuration's server list, the port servers listen
// on, and the answer cache that EnableDnsCache turns on.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/net/net_services.h"

namespace tessaro::host::net {

class HostTable;
class IpConfig;

// An address of either family; IPv4 uses the first four bytes.
using DnsAddress = std::array<uint8_t, 16>;

struct DnsSettings {
  uint16_t port = 53;
  std::string resolv_conf;  // "" : the host's /etc/resolv.conf
};

class DnsService {
 public:
  DnsService(bool ipv6, HostTable& hosts, IpConfig& ip_config, DnsSettings& settings, NetServices& services);

  bool Ipv6() const { return ipv6_; }
  HostTable& Hosts() { return hosts_; }
  const DnsSettings& Settings() const { return settings_; }
  NetServices& Services() { return services_; }
  // The DNS servers the IP configuration protocol of this version lists.
  std::vector<DnsAddress> ConfiguredServers() const;

  // Cached answers live for their TTL on the firmware's clock.
  const std::vector<DnsAddress>* CacheFind(const std::string& name);
  void CacheStore(const std::string& name, std::vector<DnsAddress> addresses, uint32_t ttl_seconds);

 private:
  struct Cached {
    std::vector<DnsAddress> addresses;
    uint64_t expires;
  };

  bool ipv6_;
  HostTable& hosts_;
  IpConfig& ip_config_;
  DnsSettings& settings_;
  NetServices& services_;
  std::map<std::string, Cached> cache_;
};

}  // namespace tessaro::host::net
