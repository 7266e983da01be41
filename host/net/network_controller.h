// The emulated network controller: one handle carrying the TCP4/TCP6 and
// DNS4/DNS6 service bindings and the IPv4/IPv6 configuration protocols, as a
// NIC's network stack would after the platform's drivers started on it.
//
// CreateChild makes a child handle with EFI_TCP4_PROTOCOL (or TCP6, DNS4,
// DNS6) on it; DestroyChild uninstalls that protocol, which disconnects
// every driver that opened it BY_DRIVER, and then frees the child. The TCP
// children run over kernel sockets or over an in-memory fabric, chosen per
// controller.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "efi/efi.h"

namespace tessaro::host {

class Firmware;

namespace net {
class Fabric;
class FirmwareServices;
class HostTable;
class IpConfig;
class DnsService;
struct DnsSettings;
struct ChildRecord;
}  // namespace net

enum class NetBackend {
  kSockets,  // non-blocking kernel sockets to real addresses
  kFabric,   // the in-memory fabric of NetworkController::Fabric()
};

enum class NetService { kTcp4, kTcp6, kDns4, kDns6 };

struct NetworkControllerOptions {
  NetBackend backend = NetBackend::kSockets;
  // Which service bindings and configuration protocols the handle carries.
  bool tcp4 = true;
  bool tcp6 = true;
  bool dns4 = true;
  bool dns6 = true;
  bool ip4_config = true;
  bool ip6_config = true;
};

class NetworkController {
 public:
  // Installs everything on a new handle; Status() tells whether that worked.
  explicit NetworkController(Firmware& firmware, const NetworkControllerOptions& options = {});
  // Removes the controller as firmware removes a device: its protocols are
  // uninstalled (disconnecting the drivers on it), then remaining children
  // go. Runs at the firmware's shutdown already if the controller is still
  // there, so a controller may outlive its firmware object.
  ~NetworkController();
  NetworkController(const NetworkController&) = delete;
  NetworkController& operator=(const NetworkController&) = delete;

  EFI_STATUS Status() const { return status_; }
  EFI_HANDLE Handle() const { return handle_; }
  const NetworkControllerOptions& Options() const { return options_; }

  // The fabric of a kFabric controller (null for kSockets): tests listen on
  // it and inspect its conversations.
  net::Fabric* Fabric() { return fabric_.get(); }

  // The children of one service binding that exist now, oldest first.
  std::vector<EFI_HANDLE> Children(NetService service) const;
  // Makes every CreateChild of the service fail with `status` (EFI_SUCCESS
  // lifts it), for tests of callers' failure paths.
  void FailCreateChild(NetService service, EFI_STATUS status);

  // DNS: servers that the IP configuration protocols report (and that DNS
  // children use when configured with none), and the static host table that
  // every DNS child consults first (the command-line client's --resolve).
  void SetDnsServers4(std::vector<EFI_IPv4_ADDRESS> servers);
  void SetDnsServers6(std::vector<EFI_IPv6_ADDRESS> servers);
  net::HostTable& Hosts() { return *hosts_; }
  // The UDP (or TCP) port DNS children query their servers on; 53 unless
  // set. Tests point it at a DNS server on a loopback port.
  void SetDnsPort(uint16_t port);
  // The resolver configuration used when a DNS child has no servers at all
  // (neither its own nor the IP configuration's); "" is the host's
  // /etc/resolv.conf. The hosts file is consulted first in that case.
  void SetResolverConfiguration(std::string path);

 private:
  struct Binding {
    EFI_SERVICE_BINDING_PROTOCOL Protocol;
    NetworkController* Owner;
    NetService Service;
  };

  static EFI_STATUS EFIAPI CreateChildEntry(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE* ChildHandle);
  static EFI_STATUS EFIAPI DestroyChildEntry(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE ChildHandle);
  EFI_STATUS CreateChild(NetService service, EFI_HANDLE* child_handle);
  EFI_STATUS DestroyChild(NetService service, EFI_HANDLE child_handle);
  std::unique_ptr<net::ChildRecord> MakeChild(NetService service);
  EFI_STATUS Install();
  void Detach();

  Firmware& firmware_;
  NetworkControllerOptions options_;
  EFI_STATUS status_ = EFI_NOT_STARTED;
  EFI_HANDLE handle_ = nullptr;
  std::unique_ptr<net::FirmwareServices> services_;
  bool detached_ = false;
  // Tells the shutdown action whether the controller still exists.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<net::Fabric> fabric_;
  std::unique_ptr<net::HostTable> hosts_;
  std::unique_ptr<net::IpConfig> ip_config_;
  std::unique_ptr<net::DnsService> dns4_;
  std::unique_ptr<net::DnsService> dns6_;
  std::unique_ptr<net::DnsSettings> dns_settings_;
  std::array<Binding, 4> bindings_{};
  std::array<EFI_STATUS, 4> create_faults_{};
  // Live children by handle and the service that made them (one handle may
  // carry children of several services).
  std::map<std::pair<EFI_HANDLE, NetService>, std::unique_ptr<net::ChildRecord>> children_;
};

}  // namespace tessaro::host
