// A DNS4 or DNS6 child: look-ups over c-ares, after the host table and the
// service's cache. Tokens complete in Poll (the caller's loop), never inside
// HostNameToIp.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "efi/efi_dns4.h"
#include "efi/efi_dns6.h"
#include "host/net/dns_service.h"

struct ares_channeldata;

namespace tessaro::host::net {

class DnsChild;

struct Dns4Interface {
  EFI_DNS4_PROTOCOL Protocol;
  DnsChild* Child;
};
struct Dns6Interface {
  EFI_DNS6_PROTOCOL Protocol;
  DnsChild* Child;
};

struct DnsChildConfig {
  std::vector<DnsAddress> servers;  // empty: the IP configuration's, then the host's resolver
  bool cache = false;
  bool tcp = false;
  uint32_t retry_count = 0;     // 0: kDefaultDnsRetries
  uint32_t retry_interval = 0;  // seconds; 0: kDefaultDnsRetryInterval
};

inline constexpr uint32_t kDefaultDnsRetries = 2;
inline constexpr uint32_t kDefaultDnsRetryInterval = 2;
// Addresses taken from one answer; the rest are dropped.
inline constexpr int kMaxAnswerAddresses = 64;

// Hands a successful answer to the caller's token (pool memory for the
// H2AData record and its IpList); EFI_OUT_OF_RESOURCES when the pool fails.
using DnsDeliver = std::function<EFI_STATUS(const std::vector<DnsAddress>&)>;

class DnsChild {
 public:
  DnsChild(DnsService& service, NetServices& services);
  ~DnsChild();
  DnsChild(const DnsChild&) = delete;
  DnsChild& operator=(const DnsChild&) = delete;

  const EFI_GUID& ProtocolGuid() const;
  void* Interface();
  static DnsChild* From(EFI_DNS4_PROTOCOL* protocol);
  static DnsChild* From(EFI_DNS6_PROTOCOL* protocol);
  bool Ipv6() const { return service_.Ipv6(); }
  NetServices& Services() { return services_; }

  // EFI_ALREADY_STARTED when configured already.
  EFI_STATUS Configure(const DnsChildConfig& config);
  // Unconfigures: every pending look-up completes with EFI_ABORTED.
  void Reset();
  bool Configured() const { return configured_; }

  EFI_STATUS HostNameToIp(const CHAR16* name, const void* token, EFI_EVENT event, EFI_STATUS* status,
                          DnsDeliver deliver);
  EFI_STATUS Poll();
  // A null token cancels every pending look-up.
  EFI_STATUS Cancel(const void* token);

 private:
  struct Lookup {
    DnsChild* owner;
    const void* token;
    EFI_EVENT event;
    EFI_STATUS* status;
    DnsDeliver deliver;
    std::string name;
    bool answered = false;  // outcome is known
    bool in_resolver = false;  // c-ares still holds a pointer to it
    bool completed = false;    // the token was signalled (or cancelled)
    EFI_STATUS outcome = EFI_NOT_READY;
    std::vector<DnsAddress> addresses;
  };

  static void OnAnswer(void* arg, int status, int timeouts, unsigned char* answer, int length);
  EFI_STATUS OpenResolver();
  bool Answer(Lookup& lookup);
  bool Deliver();
  bool Pump(int wait_ms);
  void Complete(Lookup& lookup, EFI_STATUS status);

  DnsService& service_;
  NetServices& services_;
  Dns4Interface dns4_{};
  Dns6Interface dns6_{};
  bool configured_ = false;
  DnsChildConfig config_;
  bool system_resolver_ = false;
  ares_channeldata* channel_ = nullptr;
  // Look-ups stay listed until both their token completed and c-ares let
  // go of them.
  std::list<std::unique_ptr<Lookup>> lookups_;
};

EFI_DNS4_PROTOCOL Dns4ProtocolTemplate();
EFI_DNS6_PROTOCOL Dns6ProtocolTemplate();

}  // namespace tessaro::host::net
