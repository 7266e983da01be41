/*
 * Makes short-lived DNS and TCP children on the platform's controller, runs one asynchronous
 * request on each, and polls until its event sets a flag. Child owns the handle, the event and the
 * flag; the Resolve and Connect templates hold the flow that IPv4 and IPv6 share, and the public
 * functions pick the types and fill the configuration. The probes' children are gone when their
 * functions return. DriverRemoteAddress makes nothing: it reads the TCP children that exist, so it
 * must run while the driver's child is still configured.
 */
#include "check_probes.h"

#include <arpa/inet.h>

#include <chrono>

#include "efi/efi_dns4.h"
#include "efi/efi_dns6.h"
#include "efi/efi_tcp4.h"
#include "efi/efi_tcp6.h"
#include "host/firmware.h"
#include "host/net/network_controller.h"
#include "platform.h"

namespace tessaro::fetch {

namespace {

using Clock = std::chrono::steady_clock;

// Notify function of a Child's event; the context is the address of that object's done_.
VOID EFIAPI SetFlag(EFI_EVENT, VOID *context) { *static_cast<bool *>(context) = true; }

// Reads 16 bytes for IPv6 and 4 for IPv4, in network order. The buffer is sized for the longest
// IPv6 text, so IPv4 fits as well.
std::string AddressText(const UINT8 *bytes, bool ipv6) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(ipv6 ? AF_INET6 : AF_INET, bytes, text, sizeof text);
  return text;
}

// A child of one of the controller's service bindings, with the protocol
// on it; destroyed with the object.
class Child {
 public:
  // Four steps: find the service binding, create the child, open its protocol, create the event.
  // The first failure stops the sequence and stays in status_, so callers must test status()
  // before they use get() or event().
  Child(Platform &platform, const EFI_GUID &binding_guid, const EFI_GUID &protocol_guid) : platform_(platform) {
    EFI_BOOT_SERVICES *bs = platform.boot_services();
    void *interface = nullptr;
    status_ = bs->HandleProtocol(platform.controller().Handle(), const_cast<EFI_GUID *>(&binding_guid), &interface);
    if (EFI_ERROR(status_)) return;
    binding_ = static_cast<EFI_SERVICE_BINDING_PROTOCOL *>(interface);
    status_ = binding_->CreateChild(binding_, &handle_);
    if (EFI_ERROR(status_)) {
      // Keeps the destructor from destroying a child that was never created.
      handle_ = nullptr;
      return;
    }
    status_ = bs->HandleProtocol(handle_, const_cast<EFI_GUID *>(&protocol_guid), &protocol_);
    // The event gets the address of done_, so the object must stay where it is for as long as the
    // event exists. This is why copying is deleted.
    if (!EFI_ERROR(status_)) status_ = bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SetFlag, &done_, &event_);
  }
  // Undoes just the steps that succeeded: a null event or handle means that the constructor did
  // not get that far. binding_ is set whenever handle_ is.
  ~Child() {
    if (event_ != nullptr) platform_.boot_services()->CloseEvent(event_);
    if (handle_ != nullptr) binding_->DestroyChild(binding_, handle_);
  }
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  EFI_STATUS status() const { return status_; }
  template <typename Protocol>
  Protocol *get() const {
    return static_cast<Protocol *>(protocol_);
  }
  EFI_EVENT event() const { return event_; }
  // The flag changes while the caller polls, when the event's notify function runs.
  const bool &done() const { return done_; }

 private:
  Platform &platform_;
  EFI_SERVICE_BINDING_PROTOCOL *binding_ = nullptr;
  EFI_HANDLE handle_ = nullptr;
  void *protocol_ = nullptr;
  EFI_EVENT event_ = nullptr;
  bool done_ = false;
  EFI_STATUS status_ = EFI_NOT_STARTED;
};

// One DNS look-up on a child that is ready for use. config is a copy, so the change below stays
// local; name must stay valid until the request completes. Addresses are appended to what the
// vector already holds.
template <typename Protocol, typename Config, typename Token>
EFI_STATUS Resolve(EFI_BOOT_SERVICES *bs, Child &child, Config config, CHAR16 *name, bool ipv6,
                   std::vector<std::string> &addresses) {
  auto *dns = child.get<Protocol>();
  // What the driver asks for, but without the shared cache: this look-up
  // must not answer the driver's own.
  config.Protocol = 17;
  EFI_STATUS status = dns->Configure(dns, &config);
  Token token{};
  token.Event = child.event();
  if (!EFI_ERROR(status)) status = dns->HostNameToIp(dns, name, &token);
  // A request that was not accepted signals no event, so it must return before the poll loop,
  // which ends on that signal alone.
  if (EFI_ERROR(status)) return status;
  while (!child.done()) dns->Poll(dns);
  // There may be no answer data, for example after a failed look-up; the reason is then in the
  // token's status, returned below.
  if (token.RspData.H2AData != nullptr) {
    for (UINT32 i = 0; i < token.RspData.H2AData->IpCount; ++i) {
      addresses.push_back(AddressText(token.RspData.H2AData->IpList[i].Addr, ipv6));
    }
    // The answer is pool memory that becomes the caller's.
    bs->FreePool(token.RspData.H2AData->IpList);
    bs->FreePool(token.RspData.H2AData);
  }
  return token.Status;
}

// One TCP connect on a child that is ready for use. config points to the caller's option
// structure, which must outlive this call.
template <typename Protocol, typename Config, typename ConnectionToken, typename State>
EFI_STATUS Connect(Child &child, Config &config, std::uint64_t timeout_seconds) {
  auto *tcp = child.get<Protocol>();
  EFI_STATUS status = tcp->Configure(tcp, &config);
  if (EFI_ERROR(status)) return status;
  ConnectionToken token{};
  token.CompletionToken.Event = child.event();
  token.CompletionToken.Status = EFI_NOT_READY;
  status = tcp->Connect(tcp, &token);
  // Measured on the host's steady clock, so a change of the wall clock neither shortens nor
  // extends the wait.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
  while (!EFI_ERROR(status) && !child.done()) {
    if (Clock::now() >= deadline) {
      // The protocol still holds a pointer to the token, which is local to this function, so the
      // request is withdrawn before returning.
      tcp->Cancel(tcp, &token.CompletionToken);
      status = EFI_TIMEOUT;
      break;
    }
    tcp->Poll(tcp);
  }
  // The token's status counts only when the wait ended by the signal; a failed start or the
  // timeout set above is kept.
  if (!EFI_ERROR(status)) status = token.CompletionToken.Status;
  // A reset of the configuration ends the connection at once: nothing of
  // it is wanted beyond the time it took.
  tcp->Configure(tcp, nullptr);
  return status;
}

}  // namespace

EFI_STATUS LookUpAddresses(Platform &platform, const std::string &name, bool ipv6,
                           std::vector<std::string> &addresses) {
  // Widens byte by byte, which is right for ASCII names, and does not decode UTF-8. The buffer is
  // NUL-terminated and lives until the look-up has finished.
  std::u16string wide(name.begin(), name.end());
  CHAR16 *wide_name = reinterpret_cast<CHAR16 *>(wide.data());
  EFI_STATUS status = EFI_SUCCESS;
  EFI_BOOT_SERVICES *bs = platform.boot_services();
  if (ipv6) {
    Child child(platform, gEfiDns6ServiceBindingProtocolGuid, gEfiDns6ProtocolGuid);
    if (EFI_ERROR(child.status())) return child.status();
    status = Resolve<EFI_DNS6_PROTOCOL, EFI_DNS6_CONFIG_DATA, EFI_DNS6_COMPLETION_TOKEN>(
        bs, child, EFI_DNS6_CONFIG_DATA{}, wide_name, true, addresses);
  } else {
    Child child(platform, gEfiDns4ServiceBindingProtocolGuid, gEfiDns4ProtocolGuid);
    if (EFI_ERROR(child.status())) return child.status();
    EFI_DNS4_CONFIG_DATA config{};
    // Lets the DNS child take its own address from the platform's IPv4 configuration, so none is
    // filled in.
    config.UseDefaultSetting = TRUE;
    status = Resolve<EFI_DNS4_PROTOCOL, EFI_DNS4_CONFIG_DATA, EFI_DNS4_COMPLETION_TOKEN>(
        bs, child, config, wide_name, false, addresses);
  }
  return status;
}

// The timeout is given to the protocol as an option and also enforced by the deadline in Connect.
// The address must be a literal of the chosen family: a host name, or IPv4 text with ipv6 set,
// gives EFI_INVALID_PARAMETER before any connection is tried.
EFI_STATUS ProbeConnect(Platform &platform, const std::string &address, std::uint16_t port, bool ipv6,
                        std::uint64_t timeout_seconds) {
  const UINT32 seconds = static_cast<UINT32>(timeout_seconds);
  if (ipv6) {
    Child child(platform, gEfiTcp6ServiceBindingProtocolGuid, gEfiTcp6ProtocolGuid);
    if (EFI_ERROR(child.status())) return child.status();
    EFI_TCP6_OPTION option{};
    option.ConnectionTimeout = seconds;
    EFI_TCP6_CONFIG_DATA config{};
    config.HopLimit = 255;
    if (inet_pton(AF_INET6, address.c_str(), config.AccessPoint.RemoteAddress.Addr) != 1) {
      return EFI_INVALID_PARAMETER;
    }
    config.AccessPoint.RemotePort = port;
    // Active means that this side opens the connection instead of listening for one.
    config.AccessPoint.ActiveFlag = TRUE;
    config.ControlOption = &option;
    return Connect<EFI_TCP6_PROTOCOL, EFI_TCP6_CONFIG_DATA, EFI_TCP6_CONNECTION_TOKEN, EFI_TCP6_CONNECTION_STATE>(
        child, config, timeout_seconds);
  }
  Child child(platform, gEfiTcp4ServiceBindingProtocolGuid, gEfiTcp4ProtocolGuid);
  if (EFI_ERROR(child.status())) return child.status();
  EFI_TCP4_OPTION option{};
  option.ConnectionTimeout = seconds;
  EFI_TCP4_CONFIG_DATA config{};
  config.TimeToLive = 255;
  // The local address comes from the platform's IPv4 configuration, so the station address stays
  // zero.
  config.AccessPoint.UseDefaultAddress = TRUE;
  if (inet_pton(AF_INET, address.c_str(), config.AccessPoint.RemoteAddress.Addr) != 1) return EFI_INVALID_PARAMETER;
  config.AccessPoint.RemotePort = port;
  config.AccessPoint.ActiveFlag = TRUE;
  config.ControlOption = &option;
  return Connect<EFI_TCP4_PROTOCOL, EFI_TCP4_CONFIG_DATA, EFI_TCP4_CONNECTION_TOKEN, EFI_TCP4_CONNECTION_STATE>(
      child, config, timeout_seconds);
}

// Returns the first child that has a configuration, in the controller's order. port is written
// only in that case; with the "" result it keeps the caller's value.
std::string DriverRemoteAddress(Platform &platform, bool ipv6, std::uint16_t &port) {
  host::Firmware &fw = platform.firmware();
  const host::NetService service = ipv6 ? host::NetService::kTcp6 : host::NetService::kTcp4;
  for (EFI_HANDLE child : platform.controller().Children(service)) {
    if (ipv6) {
      auto *tcp = static_cast<EFI_TCP6_PROTOCOL *>(fw.protocols().Find(child, gEfiTcp6ProtocolGuid));
      EFI_TCP6_CONFIG_DATA config{};
      // GetModeData fails for a child that was never configured or was reset, so such children are
      // passed over.
      if (tcp == nullptr || EFI_ERROR(tcp->GetModeData(tcp, nullptr, &config, nullptr, nullptr, nullptr))) continue;
      port = config.AccessPoint.RemotePort;
      return AddressText(config.AccessPoint.RemoteAddress.Addr, true);
    }
    auto *tcp = static_cast<EFI_TCP4_PROTOCOL *>(fw.protocols().Find(child, gEfiTcp4ProtocolGuid));
    EFI_TCP4_CONFIG_DATA config{};
    if (tcp == nullptr || EFI_ERROR(tcp->GetModeData(tcp, nullptr, &config, nullptr, nullptr, nullptr))) continue;
    port = config.AccessPoint.RemotePort;
    return AddressText(config.AccessPoint.RemoteAddress.Addr, false);
  }
  return "";
}

}  // namespace tessaro::fetch
