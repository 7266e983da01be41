// ResolveHostIp6: a look-up through a DNS6 child of the controller.

#include "dns/dns_resolve.h"

#include "dns/host_lookup.h"
#include "efi/efi_dns6.h"
#include "efi/efi_ip_config.h"

namespace {

struct Dns6Version {
  using Address = EFI_IPv6_ADDRESS;
  using ConfigProtocol = EFI_IP6_CONFIG_PROTOCOL;
  using DnsProtocol = EFI_DNS6_PROTOCOL;
  using DnsConfig = EFI_DNS6_CONFIG_DATA;
  using DnsToken = EFI_DNS6_COMPLETION_TOKEN;
  static constexpr EFI_IP6_CONFIG_DATA_TYPE DnsServerDataType = Ip6ConfigDataTypeDnsServer;

  static EFI_GUID *ConfigProtocolGuid() { return &gEfiIp6ConfigProtocolGuid; }
  static EFI_GUID *ServiceBindingGuid() { return &gEfiDns6ServiceBindingProtocolGuid; }
  static EFI_GUID *DnsProtocolGuid() { return &gEfiDns6ProtocolGuid; }
  static EFI_HANDLE Agent(const HttpService *Service) { return Service->Ip6BindingHandle; }

  // The configured local address goes in unchanged: all zeros lets the DNS
  // child pick the controller's own.
  static VOID WriteConfig(const HttpInstance *Instance, Address *Servers, UINTN Count, DnsConfig *Config) {
    ZeroBytes(Config, sizeof(*Config));
    Config->EnableDnsCache = TRUE;
    Config->Protocol = 17;  // UDP
    Config->StationIp = Instance->IPv6Node.LocalAddress;
    Config->LocalPort = 0;
    Config->DnsServerCount = static_cast<UINT32>(Count);
    Config->DnsServerList = Servers;
    Config->RetryCount = 0;
    Config->RetryInterval = 0;
  }
};

}  // namespace

EFI_STATUS ResolveHostIp6(HttpInstance *Instance, CHAR16 *HostName, EFI_IPv6_ADDRESS *Address) {
  return dns_detail::LookUpHost<Dns6Version>(Instance, HostName, Address);
}
