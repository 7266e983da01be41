// The controller's handle, its service bindings and the life of children.
#include "host/net/network_controller.h"

#include "host/firmware.h"
#include "host/net/child_record.h"
#include "host/net/dns_child.h"
#include "host/net/dns_service.h"
#include "host/net/fabric.h"
#include "host/net/firmware_services.h"
#include "host/net/host_table.h"
#include "host/net/ip_config.h"
#include "host/net/socket_link.h"
#include "host/net/tcp_child.h"

namespace tessaro::host {
namespace {

// Publishes the chosen service bindings and IP configuration protocols on one firmware handle and
// owns the children made through them. A caller enters through a static entry, which recovers the
// controller from the binding and passes on to CreateChild or DestroyChild; these keep the
// firmware's protocol database and children_ in step. The enumerator's value indexes bindings_ and
// create_faults_, so both are filled before Install hands out pointers into them. Detach takes
// everything down once, from the destructor or the firmware's shutdown action, whichever comes
// first.
size_t Index(NetService service) { return static_cast<size_t>(service); }

// Returns a reference to the global GUID, not a copy, because Install stores its address.
const EFI_GUID& BindingGuid(NetService service) {
  switch (service) {
    case NetService::kTcp4: return gEfiTcp4ServiceBindingProtocolGuid;
    case NetService::kTcp6: return gEfiTcp6ServiceBindingProtocolGuid;
    case NetService::kDns4: return gEfiDns4ServiceBindingProtocolGuid;
    case NetService::kDns6: return gEfiDns6ServiceBindingProtocolGuid;
  }
  return gEfiTcp4ServiceBindingProtocolGuid;
}

bool Offered(const NetworkControllerOptions& options, NetService service) {
  switch (service) {
    case NetService::kTcp4: return options.tcp4;
    case NetService::kTcp6: return options.tcp6;
    case NetService::kDns4: return options.dns4;
    case NetService::kDns6: return options.dns6;
  }
  return false;
}

constexpr NetService kServices[] = {NetService::kTcp4, NetService::kTcp6, NetService::kDns4, NetService::kDns6};

// A TCP child registered with the firmware's idle loop for its whole life.
class TcpChildRecord final : public net::ChildRecord {
 public:
  TcpChildRecord(bool ipv6, net::FirmwareServices& services, std::unique_ptr<net::TcpLink> link)
      : services_(services), child_(ipv6, services, std::move(link)) {
    services_.AddWaiter(&child_.Session());
  }
  // This body runs before child_ is destroyed, so the session still exists while it is taken off
  // the waiters.
  ~TcpChildRecord() override { services_.RemoveWaiter(&child_.Session()); }
  const EFI_GUID& Guid() const override {
    return child_.IsIpv6() ? gEfiTcp6ProtocolGuid : gEfiTcp4ProtocolGuid;
  }
  void* Interface() override { return child_.Interface(); }
  // Resets the session as a caller's Configure with null data does. The status is dropped because
  // the child goes away regardless.
  void Shutdown() override { (void)child_.Session().Configure(nullptr); }

 private:
  net::FirmwareServices& services_;
  net::TcpChild child_;
};

class DnsChildRecord final : public net::ChildRecord {
 public:
  DnsChildRecord(net::DnsService& service, net::NetServices& services) : child_(service, services) {}
  const EFI_GUID& Guid() const override { return child_.ProtocolGuid(); }
  void* Interface() override { return child_.Interface(); }
  void Shutdown() override { child_.Reset(); }

 private:
  net::DnsChild child_;
};

}  // namespace

NetworkController::NetworkController(Firmware& firmware, const NetworkControllerOptions& options)
    : firmware_(firmware), options_(options) {
  // Made first, since the IP configuration, the DNS services and the children all take a reference
  // to it.
  services_ = std::make_unique<net::FirmwareServices>(firmware_);
  if (options_.backend == NetBackend::kFabric) {
    fabric_ = std::make_unique<net::Fabric>([this] { return services_->Now(); });
    services_->SetFabric(fabric_.get());
  }
  hosts_ = std::make_unique<net::HostTable>();
  ip_config_ = std::make_unique<net::IpConfig>(*services_);
  dns_settings_ = std::make_unique<net::DnsSettings>();
  dns4_ = std::make_unique<net::DnsService>(false, *hosts_, *ip_config_, *dns_settings_, *services_);
  dns6_ = std::make_unique<net::DnsService>(true, *hosts_, *ip_config_, *dns_settings_, *services_);
  for (NetService service : kServices) {
    // The address of each Protocol member is what callers later pass back as This, so the elements
    // must stay where they are while installed.
    bindings_[Index(service)] = Binding{{CreateChildEntry, DestroyChildEntry}, this, service};
    create_faults_[Index(service)] = EFI_SUCCESS;
  }
  status_ = Install();
  // The flag is captured by value as a shared pointer: reading it through this would touch a
  // destroyed controller, the very case it guards against.
  firmware_.AtShutdown([this, alive = alive_] {
    if (*alive) Detach();
  });
}

EFI_STATUS NetworkController::Install() {
  std::vector<ProtocolInterface> protocols;
  for (NetService service : kServices) {
    if (Offered(options_, service)) protocols.push_back({&BindingGuid(service), &bindings_[Index(service)].Protocol});
  }
  if (options_.ip4_config) protocols.push_back({&gEfiIp4Config2ProtocolGuid, ip_config_->Ip4Interface()});
  if (options_.ip6_config) protocols.push_back({&gEfiIp6ConfigProtocolGuid, ip_config_->Ip6Interface()});
  // With every option off there is nothing to install; handle_ stays null and Detach then skips
  // its uninstalls.
  if (protocols.empty()) return EFI_INVALID_PARAMETER;
  return firmware_.protocols().InstallMultiple(&handle_, protocols);
}

NetworkController::~NetworkController() {
  Detach();
  *alive_ = false;
}

void NetworkController::Detach() {
  if (detached_) return;
  // Set before any uninstall, so that a nested call cannot start a second teardown.
  detached_ = true;
  // First the controller's own protocols, so that drivers on it stop as they
  // would for a removed device (and destroy their children through us)...
  if (handle_ != nullptr && firmware_.protocols().IsHandle(handle_)) {
    for (NetService service : kServices) {
      if (Offered(options_, service)) {
        (void)firmware_.protocols().Uninstall(handle_, BindingGuid(service), &bindings_[Index(service)].Protocol);
      }
    }
    if (options_.ip4_config) (void)firmware_.protocols().Uninstall(handle_, gEfiIp4Config2ProtocolGuid, ip_config_->Ip4Interface());
    if (options_.ip6_config) (void)firmware_.protocols().Uninstall(handle_, gEfiIp6ConfigProtocolGuid, ip_config_->Ip6Interface());
  }
  // ...then whatever children are left.
  while (!children_.empty()) {
    // Starts from the front each round instead of advancing an iterator, because a driver stopped
    // by the uninstall may destroy other children and so change the map.
    auto it = children_.begin();
    // A nested DestroyChild for this child now returns success without erasing it, which keeps the
    // iterator valid until the erase below.
    it->second->destroying = true;
    (void)firmware_.protocols().Uninstall(it->first.first, it->second->Guid(), it->second->Interface());
    it->second->Shutdown();
    children_.erase(it);
  }
  // Comes last because the children's shutdown and the removal of TCP waiters still use the
  // services.
  services_->Detach();
}

std::vector<EFI_HANDLE> NetworkController::Children(NetService service) const {
  // Handles are made in increasing order, so the map's order is their age.
  std::vector<EFI_HANDLE> found;
  for (const auto& [key, child] : children_) {
    if (key.second == service) found.push_back(key.first);
  }
  return found;
}

// Affects later creations only; children that already exist carry on. The status stays in force
// until another call replaces it.
void NetworkController::FailCreateChild(NetService service, EFI_STATUS status) {
  create_faults_[Index(service)] = status;
}

void NetworkController::SetDnsServers4(std::vector<EFI_IPv4_ADDRESS> servers) {
  ip_config_->SetDnsServers4(std::move(servers));
}

void NetworkController::SetDnsPort(uint16_t port) { dns_settings_->port = port; }

void NetworkController::SetResolverConfiguration(std::string path) { dns_settings_->resolv_conf = std::move(path); }

void NetworkController::SetDnsServers6(std::vector<EFI_IPv6_ADDRESS> servers) {
  ip_config_->SetDnsServers6(std::move(servers));
}

EFI_STATUS EFIAPI NetworkController::CreateChildEntry(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE* ChildHandle) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  // Valid only while Protocol is the first member of Binding, so that both share one address.
  // Moving it would break both entries.
  Binding* binding = reinterpret_cast<Binding*>(This);
  return binding->Owner->CreateChild(binding->Service, ChildHandle);
}

EFI_STATUS EFIAPI NetworkController::DestroyChildEntry(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE ChildHandle) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  Binding* binding = reinterpret_cast<Binding*>(This);
  return binding->Owner->DestroyChild(binding->Service, ChildHandle);
}

std::unique_ptr<net::ChildRecord> NetworkController::MakeChild(NetService service) {
  switch (service) {
    case NetService::kTcp4:
    case NetService::kTcp6: {
      // Without a fabric the controller uses kernel sockets, so the choice made in the constructor
      // holds for each TCP child.
      auto link = fabric_ ? fabric_->MakeLink() : net::MakeSocketLink();
      return std::make_unique<TcpChildRecord>(service == NetService::kTcp6, *services_, std::move(link));
    }
    case NetService::kDns4: return std::make_unique<DnsChildRecord>(*dns4_, *services_);
    case NetService::kDns6: return std::make_unique<DnsChildRecord>(*dns6_, *services_);
  }
  return nullptr;
}

EFI_STATUS NetworkController::CreateChild(NetService service, EFI_HANDLE* child_handle) {
  if (child_handle == nullptr) return EFI_INVALID_PARAMETER;
  // An injected fault returns before anything is built, and the caller's handle is left untouched.
  if (EfiError(create_faults_[Index(service)])) return create_faults_[Index(service)];
  std::unique_ptr<net::ChildRecord> child = MakeChild(service);
  // *child_handle may name an existing handle: the protocol joins it.
  EFI_HANDLE handle = *child_handle;
  // Works on a local copy of the handle, so a failed install leaves the caller's value alone, and
  // the unique_ptr frees the unused record.
  const EFI_STATUS status = firmware_.protocols().Install(&handle, child->Guid(), child->Interface());
  if (EfiError(status)) return status;
  // Moving the unique_ptr does not move the record, so the interface pointer just installed
  // remains valid.
  children_[{handle, service}] = std::move(child);
  *child_handle = handle;
  return EFI_SUCCESS;
}

EFI_STATUS NetworkController::DestroyChild(NetService service, EFI_HANDLE child_handle) {
  if (child_handle == nullptr) return EFI_INVALID_PARAMETER;
  // Handle and service must both match: a child made by the TCP4 binding is EFI_UNSUPPORTED when
  // passed to the TCP6 one.
  auto it = children_.find({child_handle, service});
  if (it == children_.end()) return EFI_UNSUPPORTED;
  net::ChildRecord& child = *it->second;
  // Reached when a driver being stopped by the uninstall below destroys the same child; the outer
  // call finishes the work.
  if (child.destroying) return EFI_SUCCESS;
  child.destroying = true;
  // The uninstall runs the Stop of every driver holding the protocol
  // BY_DRIVER; if one refuses, the child stays as it was.
  const EFI_STATUS status = firmware_.protocols().Uninstall(child_handle, child.Guid(), child.Interface());
  if (EfiError(status)) {
    child.destroying = false;
    return status;
  }
  // Follows the uninstall so that drivers can still use the child while they stop. After the
  // erase, the child reference is dangling.
  child.Shutdown();
  children_.erase(it);
  return EFI_SUCCESS;
}

}  // namespace tessaro::host
