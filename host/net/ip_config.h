// EFI_IP4_CONFIG2_PROTOCOL and EFI_IP6_CONFIG_PROTOCOL of the controller.
// What the driver reads is the DNS server list; the host's user sets it
// (SetData works too), and the rest answers as a statically configured
// interface would.
#pragma once

#include <vector>

#include "efi/efi_ip_config.h"
#include "host/net/net_services.h"

namespace tessaro::host::net {

class IpConfig {
 public:
  explicit IpConfig(NetServices& services);
  IpConfig(const IpConfig&) = delete;
  IpConfig& operator=(const IpConfig&) = delete;

  EFI_IP4_CONFIG2_PROTOCOL* Ip4Interface() { return &ip4_.Protocol; }
  EFI_IP6_CONFIG_PROTOCOL* Ip6Interface() { return &ip6_.Protocol; }

  void SetDnsServers4(std::vector<EFI_IPv4_ADDRESS> servers);
  void SetDnsServers6(std::vector<EFI_IPv6_ADDRESS> servers);
  const std::vector<EFI_IPv4_ADDRESS>& DnsServers4() const { return dns4_; }
  const std::vector<EFI_IPv6_ADDRESS>& DnsServers6() const { return dns6_; }

  // The EFIAPI entry points (ip_config.cpp) reach the object through these.
  struct Ip4Record {
    EFI_IP4_CONFIG2_PROTOCOL Protocol;
    IpConfig* Owner;
  };
  struct Ip6Record {
    EFI_IP6_CONFIG_PROTOCOL Protocol;
    IpConfig* Owner;
  };
  struct Notify {
    bool ipv6;
    UINT32 type;
    EFI_EVENT event;
  };

  EFI_STATUS GetData4(EFI_IP4_CONFIG2_DATA_TYPE type, UINTN* size, void* data);
  EFI_STATUS SetData4(EFI_IP4_CONFIG2_DATA_TYPE type, UINTN size, const void* data);
  EFI_STATUS GetData6(EFI_IP6_CONFIG_DATA_TYPE type, UINTN* size, void* data);
  EFI_STATUS SetData6(EFI_IP6_CONFIG_DATA_TYPE type, UINTN size, const void* data);
  EFI_STATUS Register(bool ipv6, UINT32 type, UINT32 limit, EFI_EVENT event);
  EFI_STATUS Unregister(bool ipv6, UINT32 type, UINT32 limit, EFI_EVENT event);

 private:
  void SignalChange(bool ipv6, UINT32 type);

  NetServices& services_;
  Ip4Record ip4_;
  Ip6Record ip6_;
  std::vector<EFI_IPv4_ADDRESS> dns4_;
  std::vector<EFI_IPv6_ADDRESS> dns6_;
  EFI_IP4_CONFIG2_POLICY policy4_ = Ip4Config2PolicyStatic;
  EFI_IP6_CONFIG_POLICY policy6_ = Ip6ConfigPolicyManual;
  std::vector<Notify> notifies_;
};

}  // namespace tessaro::host::net
