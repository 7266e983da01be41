// ResolveHostIp4: a look-up through a DNS4 child of the controller.

#include "dns/dns_resolve.h"

#include "dns/host_lookup.h"
#include "efi/efi_dns4.h"
#include "efi/efi_ip_config.h"

namespace {

struct Dns4Version {
  using Address = EFI_IPv4_ADDRESS;
  using ConfigProtocol = EFI_IP4_CONFIG2_PROTOCOL;
  using DnsProtocol = EFI_DNS4_PROTOCOL;
  using DnsConfig = EFI_DNS4_CONFIG_DATA;
  using DnsToken = EFI_DNS4_COMPLETION_TOKEN;
  static constexpr EFI_IP4_CONFIG2_DATA_TYPE DnsServerDataType = Ip4Config2DataTypeDnsServer;

  static EFI_GUID *ConfigProtocolGuid() { return &gEfiIp4Config2ProtocolGuid; }
  static EFI_GUID *ServiceBindingGuid() { return &gEfiDns4ServiceBindingProtocolGuid; }
  static EFI_GUID *DnsProtocolGuid() { return &gEfiDns4ProtocolGuid; }
  static EFI_HANDLE Agent(const HttpService *Service) { return Service->Ip4BindingHandle; }

  // The station address and mask matter only when the caller configured
  // them; with the default address the DNS child takes the controller's.
  static VOID WriteConfig(const HttpInstance *Instance, Address *Servers, UINTN Count, DnsConfig *Config) {
    ZeroBytes(Config, sizeof(*Config));
    Config->DnsServerListCount = Count;
    Config->DnsServerList = Servers;
    Config->UseDefaultSetting = Instance->IPv4Node.UseDefaultAddress;
    if (!Instance->IPv4Node.UseDefaultAddress) {
      Config->StationIp = Instance->IPv4Node.LocalAddress;
      Config->SubnetMask = Instance->IPv4Node.LocalSubnet;
    }
    Config->EnableDnsCache = TRUE;
    Config->Protocol = 17;  // UDP
    Config->LocalPort = 0;
    Config->RetryCount = 0;
    Config->RetryInterval = 0;
  }
};

}  // namespace

EFI_STATUS ResolveHostIp4(HttpInstance *Instance, CHAR16 *HostName, EFI_IPv4_ADDRESS *Address) {
  return dns_detail::LookUpHost<Dns4Version>(Instance, HostName, Address);
}
