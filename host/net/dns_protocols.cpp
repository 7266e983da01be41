// EFI_DNS4_PROTOCOL and EFI_DNS6_PROTOCOL over a DnsChild. The two differ in
// their configuration structure and address width only, so one template over
// the family serves both.
#include <algorithm>
#include <cstring>

#include "host/net/dns_child.h"

namespace tessaro::host::net {
namespace {

// Pool memory for the token's H2AData and its IpList, as the UEFI
// specification gives them to the caller (who frees both).
template <typename HostToAddr, typename Address, typename Token>
DnsDeliver DeliverInto(Token* token, NetServices& services) {
  // The look-up keeps this lambda until a later Deliver, so the token and the services are held
  // without copies: both have to stay valid until the token completes or is cancelled.
  return [token, &services](const std::vector<DnsAddress>& addresses) -> EFI_STATUS {
    auto* data = static_cast<HostToAddr*>(services.AllocatePool(sizeof(HostToAddr)));
    auto* list = static_cast<Address*>(services.AllocatePool(addresses.size() * sizeof(Address)));
    // Both blocks are requested before either is checked, so one failure gives back whichever
    // block was obtained. The token's RspData is left untouched, and the error returned here
    // becomes the token's status.
    if (data == nullptr || list == nullptr) {
      if (data != nullptr) services.FreePool(data);
      if (list != nullptr) services.FreePool(list);
      return EFI_OUT_OF_RESOURCES;
    }
    // DnsAddress is 16 bytes for both families; sizeof(Address) takes the first 4 of them for IPv4
    // and all 16 for IPv6.
    for (size_t i = 0; i < addresses.size(); ++i) std::memcpy(&list[i], addresses[i].data(), sizeof(Address));
    data->IpCount = static_cast<UINT32>(addresses.size());
    data->IpList = list;
    // Stored before Complete writes the status and signals the event, so whoever the event wakes
    // finds the data in place.
    token->RspData.H2AData = data;
    return EFI_SUCCESS;
  };
}

// Widens the caller's addresses to DnsAddress. The zero initialisation leaves bytes 4 to 15 of an
// IPv4 entry clear, and a count of 0 never reads the list, which may then be null.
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

// Changes the configuration only when the protocol number is accepted: 6 sets tcp, 17 clears it,
// and another number returns before the write.
EFI_STATUS CheckProtocol(UINT8 protocol, DnsChildConfig* config) {
  if (protocol != 17 && protocol != 6) return EFI_UNSUPPORTED;  // UDP or TCP
  config->tcp = protocol == 6;
  return EFI_SUCCESS;
}

struct Dns4 {
  using Protocol = EFI_DNS4_PROTOCOL;
  using ModeData = EFI_DNS4_MODE_DATA;
  using ConfigData = EFI_DNS4_CONFIG_DATA;
  using CompletionToken = EFI_DNS4_COMPLETION_TOKEN;
  using CacheEntry = EFI_DNS4_CACHE_ENTRY;
  using Address = EFI_IPv4_ADDRESS;
  using HostToAddr = DNS_HOST_TO_ADDR_DATA;
  // The two configuration structures name their server count differently; this accessor lets
  // DnsTable::Configure read it without knowing the family.
  static size_t ServerCount(const ConfigData& data) { return data.DnsServerListCount; }
};

struct Dns6 {
  using Protocol = EFI_DNS6_PROTOCOL;
  using ModeData = EFI_DNS6_MODE_DATA;
  using ConfigData = EFI_DNS6_CONFIG_DATA;
  using CompletionToken = EFI_DNS6_COMPLETION_TOKEN;
  using CacheEntry = EFI_DNS6_CACHE_ENTRY;
  using Address = EFI_IPv6_ADDRESS;
  using HostToAddr = DNS6_HOST_TO_ADDR_DATA;
  static size_t ServerCount(const ConfigData& data) { return data.DnsServerCount; }
};

// A protocol is a structure of plain function pointers, so these are static and reach their child
// through DnsChild::From. That cast works because Protocol is the first member of Dns4Interface
// and Dns6Interface.
template <typename Family>
struct DnsTable {
  using Protocol = typename Family::Protocol;
  using CompletionToken = typename Family::CompletionToken;

  static EFI_STATUS EFIAPI GetModeData(Protocol* This, typename Family::ModeData* DnsModeData) {
    return This == nullptr || DnsModeData == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
  }

  static EFI_STATUS EFIAPI Configure(Protocol* This, typename Family::ConfigData* DnsConfigData) {
    DnsChild* child = DnsChild::From(This);
    if (child == nullptr) return EFI_INVALID_PARAMETER;
    // A null configuration is the way back to the unconfigured state: pending look-ups end with
    // EFI_ABORTED. It has to come before a second Configure, which otherwise gets
    // EFI_ALREADY_STARTED.
    if (DnsConfigData == nullptr) {
      child->Reset();
      return EFI_SUCCESS;
    }
    const size_t server_count = Family::ServerCount(*DnsConfigData);
    // Zero servers with a null list is valid: the child then falls back to the IP configuration's
    // servers, and after those to the host's resolver.
    if (server_count != 0 && DnsConfigData->DnsServerList == nullptr) return EFI_INVALID_PARAMETER;
    DnsChildConfig config;
    const EFI_STATUS status = CheckProtocol(DnsConfigData->Protocol, &config);
    if (EfiError(status)) return status;
    config.servers = Servers(DnsConfigData->DnsServerList, server_count);
    config.cache = DnsConfigData->EnableDnsCache != FALSE;
    // Zeros pass through and select the defaults in OpenResolver: a RetryCount and RetryInterval
    // of 0 become 2 retries, so 3 tries, with a 2 second time-out.
    config.retry_count = DnsConfigData->RetryCount;
    config.retry_interval = DnsConfigData->RetryInterval;
    return child->Configure(config);
  }

  static EFI_STATUS EFIAPI HostNameToIp(Protocol* This, CHAR16* HostName, CompletionToken* Token) {
    DnsChild* child = DnsChild::From(This);
    // A null HostName or Event is left for the child to reject, after its check that it is
    // configured; Token is tested here because its fields are read below.
    if (child == nullptr || Token == nullptr) return EFI_INVALID_PARAMETER;
    // Services() is the firmware's; the token's pool results come from it.
    return child->HostNameToIp(
        HostName, Token, Token->Event, &Token->Status,
        DeliverInto<typename Family::HostToAddr, typename Family::Address>(Token, child->Services()));
  }

  static EFI_STATUS EFIAPI IpToHostName(Protocol* This, typename Family::Address, CompletionToken* Token) {
    return This == nullptr || Token == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
  }

  static EFI_STATUS EFIAPI GeneralLookUp(Protocol* This, CHAR8*, UINT16, UINT16, CompletionToken* Token) {
    return This == nullptr || Token == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
  }

  static EFI_STATUS EFIAPI UpdateDnsCache(Protocol* This, BOOLEAN, BOOLEAN, typename Family::CacheEntry) {
    return This == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
  }

  static EFI_STATUS EFIAPI Poll(Protocol* This) {
    DnsChild* child = DnsChild::From(This);
    return child == nullptr ? EFI_INVALID_PARAMETER : child->Poll();
  }

  static EFI_STATUS EFIAPI Cancel(Protocol* This, CompletionToken* Token) {
    DnsChild* child = DnsChild::From(This);
    // The token's address is what identifies a look-up, so Cancel needs the same pointer
    // HostNameToIp was given. Null is passed on and cancels every pending look-up.
    return child == nullptr ? EFI_INVALID_PARAMETER : child->Cancel(Token);
  }

  static Protocol Table() {
    // Initialised by position, so this order has to match the member order of both protocol
    // structures.
    return Protocol{GetModeData, Configure, HostNameToIp, IpToHostName, GeneralLookUp, UpdateDnsCache, Poll, Cancel};
  }
};

}  // namespace

EFI_DNS4_PROTOCOL Dns4ProtocolTemplate() { return DnsTable<Dns4>::Table(); }

EFI_DNS6_PROTOCOL Dns6ProtocolTemplate() { return DnsTable<Dns6>::Table(); }

}  // namespace tessaro::host::net
