// EFI_DNS4_PROTOCOL and EFI_DNS6_PROTOCOL over a DnsChild. The two differ in
// their configuration structure and address width only.
#include <algorithm>
#include <cstring>

#include "host/net/dns_child.h"

namespace tessaro::host::net {
namespace {

// Pool memory for the token's H2AData and its IpList, as the UEFI
// specification gives them to the caller (who frees both).
template <typename HostToAddr, typename Address, typename Token>
DnsDeliver DeliverInto(Token* token, NetServices& services) {
  return [token, &services](const std::vector<DnsAddress>& addresses) -> EFI_STATUS {
    auto* data = static_cast<HostToAddr*>(services.AllocatePool(sizeof(HostToAddr)));
    auto* list = static_cast<Address*>(services.AllocatePool(addresses.size() * sizeof(Address)));
    if (data == nullptr || list == nullptr) {
      if (data != nullptr) services.FreePool(data);
      if (list != nullptr) services.FreePool(list);
      return EFI_OUT_OF_RESOURCES;
    }
    for (size_t i = 0; i < addresses.size(); ++i) std::memcpy(&list[i], addresses[i].data(), sizeof(Address));
    data->IpCount = static_cast<UINT32>(addresses.size());
    data->IpList = list;
    token->RspData.H2AData = data;
    return EFI_SUCCESS;
  };
}

template <typename Address>
std::vector<DnsAddress> Servers(const Address* list, size_t count) {
  std::vector<DnsAddress> servers;
  for (size_t i = 0; i < count; ++i) {
    DnsAddress address{};
    std::memcpy(address.data(), &list[i], sizeof(Address));
    servers.push_back(address);
  }
  return servers;
}

EFI_STATUS CheckProtocol(UINT8 protocol, DnsChildConfig* config) {
  if (protocol != 17 && protocol != 6) return EFI_UNSUPPORTED;  // UDP or TCP
  config->tcp = protocol == 6;
  return EFI_SUCCESS;
}

// ---- DNS4 ----

EFI_STATUS EFIAPI GetModeData4(EFI_DNS4_PROTOCOL* This, EFI_DNS4_MODE_DATA* DnsModeData) {
  return This == nullptr || DnsModeData == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Configure4(EFI_DNS4_PROTOCOL* This, EFI_DNS4_CONFIG_DATA* DnsConfigData) {
  DnsChild* child = DnsChild::From(This);
  if (child == nullptr) return EFI_INVALID_PARAMETER;
  if (DnsConfigData == nullptr) {
    child->Reset();
    return EFI_SUCCESS;
  }
  if (DnsConfigData->DnsServerListCount != 0 && DnsConfigData->DnsServerList == nullptr) return EFI_INVALID_PARAMETER;
  DnsChildConfig config;
  const EFI_STATUS status = CheckProtocol(DnsConfigData->Protocol, &config);
  if (EfiError(status)) return status;
  config.servers = Servers(DnsConfigData->DnsServerList, DnsConfigData->DnsServerListCount);
  config.cache = DnsConfigData->EnableDnsCache != FALSE;
  config.retry_count = DnsConfigData->RetryCount;
  config.retry_interval = DnsConfigData->RetryInterval;
  return child->Configure(config);
}

EFI_STATUS EFIAPI HostNameToIp4(EFI_DNS4_PROTOCOL* This, CHAR16* HostName, EFI_DNS4_COMPLETION_TOKEN* Token) {
  DnsChild* child = DnsChild::From(This);
  if (child == nullptr || Token == nullptr) return EFI_INVALID_PARAMETER;
  // Services() is the firmware's; the token's pool results come from it.
  return child->HostNameToIp(HostName, Token, Token->Event, &Token->Status,
                             DeliverInto<DNS_HOST_TO_ADDR_DATA, EFI_IPv4_ADDRESS>(Token, child->Services()));
}

EFI_STATUS EFIAPI IpToHostName4(EFI_DNS4_PROTOCOL* This, EFI_IPv4_ADDRESS, EFI_DNS4_COMPLETION_TOKEN* Token) {
  return This == nullptr || Token == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GeneralLookUp4(EFI_DNS4_PROTOCOL* This, CHAR8*, UINT16, UINT16, EFI_DNS4_COMPLETION_TOKEN* Token) {
  return This == nullptr || Token == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI UpdateDnsCache4(EFI_DNS4_PROTOCOL* This, BOOLEAN, BOOLEAN, EFI_DNS4_CACHE_ENTRY) {
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Poll4(EFI_DNS4_PROTOCOL* This) {
  DnsChild* child = DnsChild::From(This);
  return child == nullptr ? EFI_INVALID_PARAMETER : child->Poll();
}

EFI_STATUS EFIAPI Cancel4(EFI_DNS4_PROTOCOL* This, EFI_DNS4_COMPLETION_TOKEN* Token) {
  DnsChild* child = DnsChild::From(This);
  return child == nullptr ? EFI_INVALID_PARAMETER : child->Cancel(Token);
}

// ---- DNS6 ----

EFI_STATUS EFIAPI GetModeData6(EFI_DNS6_PROTOCOL* This, EFI_DNS6_MODE_DATA* DnsModeData) {
  return This == nullptr || DnsModeData == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Configure6(EFI_DNS6_PROTOCOL* This, EFI_DNS6_CONFIG_DATA* DnsConfigData) {
  DnsChild* child = DnsChild::From(This);
  if (child == nullptr) return EFI_INVALID_PARAMETER;
  if (DnsConfigData == nullptr) {
    child->Reset();
    return EFI_SUCCESS;
  }
  if (DnsConfigData->DnsServerCount != 0 && DnsConfigData->DnsServerList == nullptr) return EFI_INVALID_PARAMETER;
  DnsChildConfig config;
  const EFI_STATUS status = CheckProtocol(DnsConfigData->Protocol, &config);
  if (EfiError(status)) return status;
  config.servers = Servers(DnsConfigData->DnsServerList, DnsConfigData->DnsServerCount);
  config.cache = DnsConfigData->EnableDnsCache != FALSE;
  config.retry_count = DnsConfigData->RetryCount;
  config.retry_interval = DnsConfigData->RetryInterval;
  return child->Configure(config);
}

EFI_STATUS EFIAPI HostNameToIp6(EFI_DNS6_PROTOCOL* This, CHAR16* HostName, EFI_DNS6_COMPLETION_TOKEN* Token) {
  DnsChild* child = DnsChild::From(This);
  if (child == nullptr || Token == nullptr) return EFI_INVALID_PARAMETER;
  return child->HostNameToIp(HostName, Token, Token->Event, &Token->Status,
                             DeliverInto<DNS6_HOST_TO_ADDR_DATA, EFI_IPv6_ADDRESS>(Token, child->Services()));
}

EFI_STATUS EFIAPI IpToHostName6(EFI_DNS6_PROTOCOL* This, EFI_IPv6_ADDRESS, EFI_DNS6_COMPLETION_TOKEN* Token) {
  return This == nullptr || Token == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GeneralLookUp6(EFI_DNS6_PROTOCOL* This, CHAR8*, UINT16, UINT16, EFI_DNS6_COMPLETION_TOKEN* Token) {
  return This == nullptr || Token == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI UpdateDnsCache6(EFI_DNS6_PROTOCOL* This, BOOLEAN, BOOLEAN, EFI_DNS6_CACHE_ENTRY) {
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Poll6(EFI_DNS6_PROTOCOL* This) {
  DnsChild* child = DnsChild::From(This);
  return child == nullptr ? EFI_INVALID_PARAMETER : child->Poll();
}

EFI_STATUS EFIAPI Cancel6(EFI_DNS6_PROTOCOL* This, EFI_DNS6_COMPLETION_TOKEN* Token) {
  DnsChild* child = DnsChild::From(This);
  return child == nullptr ? EFI_INVALID_PARAMETER : child->Cancel(Token);
}

}  // namespace

EFI_DNS4_PROTOCOL Dns4ProtocolTemplate() {
  return EFI_DNS4_PROTOCOL{GetModeData4, Configure4, HostNameToIp4, IpToHostName4,
                           GeneralLookUp4, UpdateDnsCache4, Poll4, Cancel4};
}

EFI_DNS6_PROTOCOL Dns6ProtocolTemplate() {
  return EFI_DNS6_PROTOCOL{GetModeData6, Configure6, HostNameToIp6, IpToHostName6,
                           GeneralLookUp6, UpdateDnsCache6, Poll6, Cancel6};
}

}  // namespace tessaro::host::net
