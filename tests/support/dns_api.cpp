/*
 * Puts the DNS4 and DNS6 protocols behind one client, with ipv6_ choosing the branch in each call.
 * The constructor creates the protocol child and an event whose callback sets done_; Configure
 * comes next, then lookups. Each lookup clears done_ and hands the driver a token naming that
 * event: Resolve polls until the flag is set, while Start cancels what was accepted.
 */
#include "support/dns_api.h"

#include <gtest/gtest.h>

#include <cstring>

#include <arpa/inet.h>

namespace tessaro::testing {
namespace {

void EFIAPI MarkDone(EFI_EVENT Event, VOID* Context) {
  if (Event != nullptr && Context != nullptr) *static_cast<BOOLEAN*>(Context) = TRUE;
}

}  // namespace

DnsBytes Ip(const char* text) {
  DnsBytes bytes{};
  if (inet_pton(AF_INET, text, bytes.data()) != 1) inet_pton(AF_INET6, text, bytes.data());
  return bytes;
}

DnsClient::DnsClient(host::Firmware& firmware, host::NetworkController& controller, bool ipv6)
    : firmware_(firmware), ipv6_(ipv6) {
  binding_ = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(firmware.protocols().Find(
      controller.Handle(), ipv6 ? gEfiDns6ServiceBindingProtocolGuid : gEfiDns4ServiceBindingProtocolGuid));
  // child_ is still null here, which asks the service binding to make a new handle for the child.
  EXPECT_EQ(binding_->CreateChild(binding_, &child_), EFI_SUCCESS);
  void* protocol = firmware.protocols().Find(child_, ipv6 ? gEfiDns6ProtocolGuid : gEfiDns4ProtocolGuid);
  if (ipv6) {
    dns6_ = static_cast<EFI_DNS6_PROTOCOL*>(protocol);
  } else {
    dns4_ = static_cast<EFI_DNS4_PROTOCOL*>(protocol);
  }
  // The event keeps the address of done_, so the client must stay where it was built for as long
  // as the event is open.
  EXPECT_EQ(firmware.events().Create(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, MarkDone, &done_, nullptr, &event_), EFI_SUCCESS);
}

// The child goes before the event, because tokens given to the child refer to the event.
DnsClient::~DnsClient() {
  (void)binding_->DestroyChild(binding_, child_);
  (void)firmware_.events().Close(event_);
}

EFI_STATUS DnsClient::Configure(const Settings& settings) {
  if (ipv6_) {
    // The list is kept in a member, so the pointer passed in the configuration stays valid after
    // this call returns. Clearing it first makes a second Configure replace the servers instead of
    // adding to them.
    servers6_.clear();
    for (const DnsBytes& server : settings.servers) {
      EFI_IPv6_ADDRESS address;
      std::memcpy(address.Addr, server.data(), 16);
      servers6_.push_back(address);
    }
    EFI_DNS6_CONFIG_DATA config{};
    config.EnableDnsCache = settings.cache ? TRUE : FALSE;
    config.Protocol = settings.protocol;
    config.DnsServerCount = static_cast<UINT32>(servers6_.size());
    config.DnsServerList = servers6_.empty() ? nullptr : servers6_.data();
    config.RetryCount = settings.retry_count;
    config.RetryInterval = settings.retry_interval;
    return dns6_->Configure(dns6_, &config);
  }
  servers4_.clear();
  for (const DnsBytes& server : settings.servers) {
    EFI_IPv4_ADDRESS address;
    // Only the first four bytes carry an IPv4 address; the other twelve are padding.
    std::memcpy(address.Addr, server.data(), 4);
    servers4_.push_back(address);
  }
  EFI_DNS4_CONFIG_DATA config{};
  config.DnsServerListCount = servers4_.size();
  config.DnsServerList = servers4_.empty() ? nullptr : servers4_.data();
  config.UseDefaultSetting = TRUE;
  config.EnableDnsCache = settings.cache ? TRUE : FALSE;
  config.Protocol = settings.protocol;
  config.RetryCount = settings.retry_count;
  config.RetryInterval = settings.retry_interval;
  return dns4_->Configure(dns4_, &config);
}

EFI_STATUS DnsClient::Start(const char16_t* name, bool* signalled) {
  done_ = FALSE;
  EFI_STATUS status;
  if (ipv6_) {
    EFI_DNS6_COMPLETION_TOKEN token{};
    token.Event = event_;
    token.Status = EFI_NOT_READY;
    status = dns6_->HostNameToIp(dns6_, const_cast<CHAR16*>(name), &token);
    // The token lives in this block, so an accepted request is withdrawn before the token goes out
    // of scope.
    if (!EfiError(status)) (void)dns6_->Cancel(dns6_, &token);
  } else {
    EFI_DNS4_COMPLETION_TOKEN token{};
    token.Event = event_;
    token.Status = EFI_NOT_READY;
    status = dns4_->HostNameToIp(dns4_, const_cast<CHAR16*>(name), &token);
    if (!EfiError(status)) (void)dns4_->Cancel(dns4_, &token);
  }
  *signalled = done_ != FALSE;
  return status;
}

DnsAnswer DnsClient::Resolve(const std::u16string& name) {
  DnsAnswer answer;
  done_ = FALSE;
  // HostNameToIp takes a pointer to writable characters, so it gets a copy and not the caller's
  // constant string.
  std::u16string text = name;
  if (ipv6_) {
    EFI_DNS6_COMPLETION_TOKEN token{};
    token.Event = event_;
    // A zeroed token would read as EFI_SUCCESS; this value keeps a lookup that has not completed
    // from looking like a good one.
    token.Status = EFI_NOT_READY;
    answer.status = dns6_->HostNameToIp(dns6_, text.data(), &token);
    if (EfiError(answer.status)) return answer;
    EXPECT_FALSE(done_) << "completes through Poll";
    // MarkDone ends the loop by setting done_; the limit on rounds keeps a lookup that never
    // completes from hanging the test.
    for (int round = 0; round < 100000 && !done_; ++round) (void)dns6_->Poll(dns6_);
    answer.status = token.Status;
    if (!EfiError(token.Status) && token.RspData.H2AData != nullptr) {
      for (UINT32 i = 0; i < token.RspData.H2AData->IpCount; ++i) {
        DnsBytes bytes{};
        std::memcpy(bytes.data(), token.RspData.H2AData->IpList[i].Addr, 16);
        answer.addresses.push_back(bytes);
      }
      // The address list is a separate allocation reached through H2AData, so it has to be freed
      // first.
      firmware_.pool().Free(token.RspData.H2AData->IpList);
      firmware_.pool().Free(token.RspData.H2AData);
    }
    return answer;
  }
  EFI_DNS4_COMPLETION_TOKEN token{};
  token.Event = event_;
  token.Status = EFI_NOT_READY;
  answer.status = dns4_->HostNameToIp(dns4_, text.data(), &token);
  if (EfiError(answer.status)) return answer;
  EXPECT_FALSE(done_) << "completes through Poll";
  for (int round = 0; round < 100000 && !done_; ++round) (void)dns4_->Poll(dns4_);
  answer.status = token.Status;
  if (!EfiError(token.Status) && token.RspData.H2AData != nullptr) {
    for (UINT32 i = 0; i < token.RspData.H2AData->IpCount; ++i) {
      // Zeroed first because only four bytes are copied below; this way an IPv4 answer compares
      // equal to what Ip returns for the same address.
      DnsBytes bytes{};
      std::memcpy(bytes.data(), token.RspData.H2AData->IpList[i].Addr, 4);
      answer.addresses.push_back(bytes);
    }
    firmware_.pool().Free(token.RspData.H2AData->IpList);
    firmware_.pool().Free(token.RspData.H2AData);
  }
  return answer;
}

}  // namespace tessaro::testing
