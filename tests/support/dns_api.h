// Drives a DNS4 or DNS6 child of the emulated controller as the driver's
// host-name resolution does: create, configure, HostNameToIp, Poll until the
// token's event fires, free the answer, destroy.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "efi/efi.h"
#include "host/firmware.h"
#include "host/net/network_controller.h"

namespace tessaro::testing {

using DnsBytes = std::array<uint8_t, 16>;  // IPv4 in the first four

struct DnsAnswer {
  EFI_STATUS status = EFI_NOT_READY;
  std::vector<DnsBytes> addresses;
};

DnsBytes Ip(const char* text);  // "192.0.2.1" or "2001:db8::1"

class DnsClient {
 public:
  DnsClient(host::Firmware& firmware, host::NetworkController& controller, bool ipv6);
  ~DnsClient();
  DnsClient(const DnsClient&) = delete;
  DnsClient& operator=(const DnsClient&) = delete;

  struct Settings {
    std::vector<DnsBytes> servers;
    bool cache = false;
    UINT32 retry_count = 0;
    UINT32 retry_interval = 0;
    UINT8 protocol = 17;
  };
  EFI_STATUS Configure(const Settings& settings);
  // HostNameToIp's own status when it refuses, else the token's; the
  // answer's pool memory is freed here.
  DnsAnswer Resolve(const std::u16string& name);
  // HostNameToIp only; true in *signalled if the token completed anyway.
  EFI_STATUS Start(const char16_t* name, bool* signalled);

  EFI_DNS4_PROTOCOL* dns4() { return dns4_; }
  EFI_DNS6_PROTOCOL* dns6() { return dns6_; }

 private:
  host::Firmware& firmware_;
  bool ipv6_;
  EFI_SERVICE_BINDING_PROTOCOL* binding_ = nullptr;
  EFI_HANDLE child_ = nullptr;
  EFI_DNS4_PROTOCOL* dns4_ = nullptr;
  EFI_DNS6_PROTOCOL* dns6_ = nullptr;
  std::vector<EFI_IPv4_ADDRESS> servers4_;
  std::vector<EFI_IPv6_ADDRESS> servers6_;
  EFI_EVENT event_ = nullptr;
  BOOLEAN done_ = FALSE;
};

}  // namespace tessaro::testing
