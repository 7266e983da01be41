/*
 * Boots an emulated firmware, loads the HTTP driver into it and keeps one configured HTTP child
 * for the caller to send requests through. Boot works in order of dependency: variables and PCDs
 * first, then the network controller, the TLS and HTTP services, the driver, and last the child
 * made through the driver's service binding. Close runs the other way, because each layer still
 * uses the ones below it while it goes down. Between the two, Poll moves the network along, and an
 * event notification sets dns_seen_, which TakeDnsActivity reads and clears. SessionInfo,
 * ProbeName and the idle step in Poll need the firmware that Boot made.
 */
#include "platform.h"

#include <arpa/inet.h>

#include <cstring>

#include "ciphers.h"
#include "efi/efi_dns4.h"
#include "efi/efi_dns6.h"
#include "efi/efi_pcd.h"
#include "efi/efi_signature_list.h"
#include "efi/efi_tls.h"
#include "host/driver_image.h"
#include "host/firmware.h"
#include "host/http_utilities.h"
#include "host/net/host_table.h"
#include "host/net/network_controller.h"
#include "host/secure_boot.h"
#include "host/tls/tls_service.h"
#include "support/base.h"

namespace tessaro::fetch {

namespace {

host::FirmwareOptions FirmwareSettings() {
  host::FirmwareOptions options;
  // Real sockets want the real clock.
  options.virtual_clock = false;
  // Console text is not echoed; callers fetch it through TakeConsoleOutput.
  options.echo_console = false;
  // A firmware's network stack dispatches deferred calls as it polls; the
  // driver's completions then run while a caller waits in Poll.
  options.dispatch_deferred_on_idle = true;
  // The tool reports on its own terms (-v), not at exit behind the result.
  options.report_at_shutdown = false;
  // Poisoning and quarantine are the test suite's bug finders; on a download
  // they cost more than the cryptography, and firmware pools do neither.
  options.pool_poisoning = false;
  return options;
}

// Lives on ProbeName's stack as the event's context, so the event must be closed before ProbeName
// returns.
struct DnsWaitFlag {
  bool done = false;
};

// Runs when the DNS token's event is signalled and ends the polling loop in LookUpOnce.
VOID EFIAPI SetDone(EFI_EVENT, VOID *context) { static_cast<DnsWaitFlag *>(context)->done = true; }

// One HostNameToIp on the DNS child's `Protocol` (EFI_DNS4_PROTOCOL or
// EFI_DNS6_PROTOCOL), waited for by polling; the answer is freed unread.
template <typename Protocol, typename Config, typename Token>
EFI_STATUS LookUpOnce(EFI_BOOT_SERVICES *bs, EFI_HANDLE child, EFI_GUID &protocol_guid, Config config,
                      CHAR16 *name, EFI_EVENT event, const DnsWaitFlag &flag) {
  // Each later step runs only while status is good, so a failed HandleProtocol never leads to a
  // call through the null `dns`.
  void *interface = nullptr;
  EFI_STATUS status = bs->HandleProtocol(child, &protocol_guid, &interface);
  auto *dns = static_cast<Protocol *>(interface);
  config.Protocol = 17;
  // Only whether the resolver answers at all matters here: two short tries.
  config.RetryCount = 1;
  config.RetryInterval = 1;
  if (!EFI_ERROR(status)) status = dns->Configure(dns, &config);
  // Zeroed, so that H2AData is null after the wait unless the resolver stored an answer there.
  Token token{};
  token.Event = event;
  if (!EFI_ERROR(status)) status = dns->HostNameToIp(dns, name, &token);
  if (!EFI_ERROR(status)) {
    while (!flag.done) dns->Poll(dns);
    // HostNameToIp only reports that the request was accepted; the result of the look-up is in the
    // token once the event has fired.
    status = token.Status;
    if (token.RspData.H2AData != nullptr) {
      // The list goes first, since its pointer is read from the structure freed next.
      bs->FreePool(token.RspData.H2AData->IpList);
      bs->FreePool(token.RspData.H2AData);
    }
  }
  return status;
}

}  // namespace

Platform::Platform(PlatformSettings settings) : settings_(std::move(settings)) {}

EFI_BOOT_SERVICES *Platform::boot_services() { return firmware_->BootServices(); }

// Static because an event notification carries only a context pointer; Boot passes `this` there.
VOID EFIAPI Platform::MarkSeen(EFI_EVENT, VOID *context) { static_cast<Platform *>(context)->dns_seen_ = true; }

// Returns at the first failure without unwinding: whatever was built stays in the members, where
// Close or the destructor finds it.
EFI_STATUS Platform::Boot(std::string &step) {
  firmware_ = std::make_unique<host::Firmware>(FirmwareSettings());
  host::Firmware &fw = *firmware_;
  EFI_BOOT_SERVICES *bs = fw.BootServices();

  // What a platform's setup and enrollment would have left in flash.
  if (settings_.enroll_ca) {
    fw.variables().Put(std::u16string_view(u"TlsCaCertificate"), gEfiTlsCaCertificateGuid, settings_.ca_variable);
  }
  if (!settings_.cipher_variable.empty()) {
    fw.variables().Put(std::u16string_view(u"HttpTlsCipherList"), gHttpTlsCipherListVariableGuid,
                       settings_.cipher_variable);
  }
  // Variables and PCDs are in place before the driver is loaded and connected, so it can find them
  // from its first read.
  fw.pcd().Set64(gPlatformPcdTokenSpaceGuid, PcdResponseTimeoutSeconds, settings_.timeout_seconds);
  fw.pcd().Set8(gPlatformPcdTokenSpaceGuid, PcdTlsNoPeerVerify, settings_.insecure ? 1 : 0);
  fw.pcd().Set8(gPlatformPcdTokenSpaceGuid, PcdTlsNoHostVerify, settings_.no_verify_host ? 1 : 0);

  controller_ = std::make_unique<host::NetworkController>(fw);
  if (EFI_ERROR(controller_->Status())) {
    step = "network controller";
    return controller_->Status();
  }
  for (const ResolveEntry &entry : settings_.resolve) {
    // A host with several addresses gets one table entry for each of them.
    for (const std::string &address : entry.addresses) controller_->Hosts().Add(entry.host, address);
  }
  std::vector<EFI_IPv4_ADDRESS> servers4;
  std::vector<EFI_IPv6_ADDRESS> servers6;
  for (const DnsServer &server : settings_.dns_servers) {
    if (server.ipv6) {
      EFI_IPv6_ADDRESS a{};
      inet_pton(AF_INET6, server.address.c_str(), a.Addr);
      servers6.push_back(a);
    } else {
      EFI_IPv4_ADDRESS a{};
      inet_pton(AF_INET, server.address.c_str(), a.Addr);
      servers4.push_back(a);
    }
    // A port of 0 leaves the controller's DNS port alone. The port is set on the controller, not
    // kept with the server's address.
    if (server.port != 0) controller_->SetDnsPort(server.port);
  }
  // An empty list is not handed over, so without servers of a family on the command line the
  // controller keeps its own setting for it.
  if (!servers4.empty()) controller_->SetDnsServers4(servers4);
  if (!servers6.empty()) controller_->SetDnsServers6(servers6);

  host::TlsServiceOptions tls_options;
  tls_options.key_log_path = settings_.keylog;
  EFI_STATUS status = host::InstallTlsService(fw, tls_options);
  if (EFI_ERROR(status)) {
    step = "TLS service";
    return status;
  }
  status = host::InstallHttpUtilities(fw);
  if (EFI_ERROR(status)) {
    step = "HTTP utilities";
    return status;
  }

  // Every DNS child the driver creates announces itself here.
  const EFI_GUID *dns_protocols[2] = {&gEfiDns4ProtocolGuid, &gEfiDns6ProtocolGuid};
  // Index 0 watches DNS4 and index 1 DNS6. The registration comes before the driver is connected,
  // as only later installations signal the event. A failure here costs the DNS reports but does
  // not stop the boot.
  for (int i = 0; i < 2; ++i) {
    if (!EFI_ERROR(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, MarkSeen, this, &dns_watch_[i]))) {
      bs->RegisterProtocolNotify(const_cast<EFI_GUID *>(dns_protocols[i]), dns_watch_[i], &dns_registration_[i]);
    }
  }

  // Enrolled before the driver is loaded, since the image check happens during that load.
  if (settings_.secure_boot) {
    host::EnrollSecureBoot(fw.variables(), settings_.secure_boot_db, settings_.secure_boot_dbx);
  }
  // A file named by the settings wins. Otherwise Secure Boot, or a build whose driver is an image,
  // selects the built image. A path still empty after that means the linked driver: with no file,
  // no Secure Boot and a linked build, LoadTessaroDriver is called.
  driver_path_ = settings_.driver_file;
  if (driver_path_.empty() && (settings_.secure_boot || host::TessaroDriverIsImage())) {
    driver_path_ = host::TessaroDriverImagePath();
  }
  status = driver_path_.empty() ? host::LoadTessaroDriver(fw, &image_)
                                : fw.LoadImageFile(driver_path_, &image_, &driver_refusal_);
  if (EFI_ERROR(status)) {
    // Close unloads any non-null image_, so a failed load must not leave a handle here.
    image_ = nullptr;
    step = "LoadImage of the driver";
    if (!driver_path_.empty()) step += " " + driver_path_;
    return status;
  }
  driver_acceptance_ = fw.LastImageAcceptance();
  // The driver code linked into the tool (URL parts, body parser) takes its
  // pool from the driver-wide tables, which only the linked entry sets; a
  // driver image keeps its own.
  if (!driver_path_.empty()) {
    gST = fw.SystemTable();
    gBS = bs;
    gRT = fw.RuntimeServices();
  }
  // The driver has to be bound to the controller first, because the HTTP service binding looked up
  // next is what it installs on that handle.
  status = bs->ConnectController(controller_->Handle(), nullptr, nullptr, FALSE);
  if (EFI_ERROR(status)) {
    step = "ConnectController";
    return status;
  }
  void *interface = nullptr;
  status = bs->HandleProtocol(controller_->Handle(), &gEfiHttpServiceBindingProtocolGuid, &interface);
  if (EFI_ERROR(status)) {
    step = "EFI_HTTP_SERVICE_BINDING_PROTOCOL on the controller";
    return status;
  }
  // Kept for DestroyChild, which must give the child back to the same binding.
  service_binding_ = static_cast<EFI_SERVICE_BINDING_PROTOCOL *>(interface);
  status = service_binding_->CreateChild(service_binding_, &child_);
  if (EFI_ERROR(status)) {
    child_ = nullptr;
    step = "CreateChild";
    return status;
  }
  status = bs->HandleProtocol(child_, &gEfiHttpProtocolGuid, &interface);
  if (EFI_ERROR(status)) {
    step = "EFI_HTTP_PROTOCOL on the child";
    return status;
  }
  http_ = static_cast<EFI_HTTP_PROTOCOL *>(interface);

  status = ConfigureChild(settings_.ipv6);
  if (EFI_ERROR(status)) {
    step = "Configure";
    return status;
  }
  // Activity during setup is dropped, so TakeDnsActivity reports only look-ups made after Boot.
  dns_seen_ = false;
  return EFI_SUCCESS;
}

EFI_STATUS Platform::ConfigureChild(bool ipv6) {
  // No child exists before Boot has opened one, or after DestroyChild.
  if (http_ == nullptr) return EFI_NOT_STARTED;
  if (configured_) {
    // A configured instance takes new settings only after a reset.
    EFI_STATUS status = http_->Configure(http_, nullptr);
    if (EFI_ERROR(status)) return status;
    // Cleared as soon as the reset succeeds: if the Configure below then fails, the next call
    // knows that no reset is needed.
    configured_ = false;
  }
  EFI_HTTP_CONFIG_DATA configuration{};
  configuration.HttpVersion = HttpVersion11;
  // Seconds to milliseconds: the default 30 becomes 30000.
  configuration.TimeOutMillisec = static_cast<UINT32>(settings_.timeout_seconds * 1000);
  configuration.LocalAddressIsIPv6 = ipv6 ? TRUE : FALSE;
  // The configuration holds only a pointer to its access point, so both are members that outlive
  // this call. They are zeroed each time, so nothing from an earlier configuration carries over.
  access4_ = EFI_HTTPv4_ACCESS_POINT{};
  access6_ = EFI_HTTPv6_ACCESS_POINT{};
  if (ipv6) {
    configuration.AccessPoint.IPv6Node = &access6_;
  } else {
    access4_.UseDefaultAddress = TRUE;
    configuration.AccessPoint.IPv4Node = &access4_;
  }
  EFI_STATUS status = http_->Configure(http_, &configuration);
  if (!EFI_ERROR(status)) {
    configured_ = true;
    // Follows only an accepted configuration, as ipv6() and ProbeName take the address family from
    // here; a failed switch leaves the old value.
    settings_.ipv6 = ipv6;
  }
  return status;
}

// May be called repeatedly: the cleared child_ makes a second call do nothing, and the cleared
// http_ sends Poll to the firmware's idle step.
void Platform::DestroyChild() {
  if (child_ != nullptr && service_binding_ != nullptr) {
    service_binding_->DestroyChild(service_binding_, child_);
  }
  child_ = nullptr;
  http_ = nullptr;
}

Platform::~Platform() { Close(); }

std::string Platform::Close() {
  // Covers a Platform never booted and one already closed, so the destructor may follow an
  // explicit Close.
  if (firmware_ == nullptr) return "";
  EFI_BOOT_SERVICES *bs = firmware_->BootServices();
  DestroyChild();
  if (image_ != nullptr) {
    firmware_->UnloadImage(image_);
    image_ = nullptr;
  }
  // The events carry `this` as context and belong to the firmware, so they are closed while both
  // still exist.
  for (EFI_EVENT &event : dns_watch_) {
    if (event != nullptr) bs->CloseEvent(event);
    event = nullptr;
  }
  // The controller was built on a reference to the firmware and must go before it.
  controller_.reset();
  firmware_->Shutdown();
  // Taken after Shutdown, so that it covers the teardown too, and before the firmware that holds
  // it is destroyed.
  std::string report = firmware_->Report();
  // These globals would otherwise point into the firmware destroyed just below.
  gST = nullptr;
  gBS = nullptr;
  gRT = nullptr;
  firmware_.reset();
  return report;
}

void Platform::Poll() {
  // Any status but success, such as an instance with nothing to process, falls through to the idle
  // step, so a waiting caller still moves timers and sockets.
  if (http_ != nullptr && http_->Poll(http_) == EFI_SUCCESS) return;
  firmware_->Idle();
}

std::string Platform::TakeConsoleOutput() { return firmware_->console().TakeOutput(); }

// Reading clears the flag: after one look-up, two calls in a row give true, then false.
bool Platform::TakeDnsActivity() {
  bool seen = dns_seen_;
  dns_seen_ = false;
  return seen;
}

// The first session that yields both values wins; one that cannot report them yet is skipped.
// `info` is written only when both are known, so it is unchanged when the result is false.
bool Platform::SessionInfo(TlsSessionInfo &info) {
  for (EFI_HANDLE handle : firmware_->protocols().HandlesWith(gEfiTlsProtocolGuid)) {
    auto *tls = static_cast<EFI_TLS_PROTOCOL *>(firmware_->protocols().Find(handle, gEfiTlsProtocolGuid));
    if (tls == nullptr) continue;
    EFI_TLS_VERSION version{};
    UINTN size = sizeof version;
    if (EFI_ERROR(tls->GetSessionData(tls, EfiTlsVersion, &version, &size))) continue;
    EFI_TLS_CIPHER cipher{};
    // GetSessionData takes the buffer's capacity in `size` and may overwrite it, so it is set
    // again for the second query.
    size = sizeof cipher;
    if (EFI_ERROR(tls->GetSessionData(tls, EfiTlsCipherList, &cipher, &size))) continue;
    info.version = TlsVersionName(version);
    info.cipher = CipherName(cipher);
    return true;
  }
  return false;
}

// Uses a DNS child of its own, apart from the HTTP child, so a failed request can be traced to
// name resolution without disturbing the driver's instance.
EFI_STATUS Platform::ProbeName(const std::string &name) {
  host::Firmware &fw = *firmware_;
  EFI_BOOT_SERVICES *bs = fw.BootServices();
  const bool v6 = settings_.ipv6;
  void *interface = nullptr;
  EFI_STATUS status = bs->HandleProtocol(
      controller_->Handle(), v6 ? &gEfiDns6ServiceBindingProtocolGuid : &gEfiDns4ServiceBindingProtocolGuid,
      &interface);
  if (EFI_ERROR(status)) return status;
  auto *binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL *>(interface);
  EFI_HANDLE child = nullptr;
  status = binding->CreateChild(binding, &child);
  if (EFI_ERROR(status)) return status;
  DnsWaitFlag flag;
  EFI_EVENT event = nullptr;
  // One char becomes one UTF-16 unit. The string must outlive the look-up, because wide_name
  // points into its storage.
  std::u16string wide(name.begin(), name.end());
  status = bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SetDone, &flag, &event);
  CHAR16 *wide_name = reinterpret_cast<CHAR16 *>(wide.data());
  if (!EFI_ERROR(status) && v6) {
    status = LookUpOnce<EFI_DNS6_PROTOCOL, EFI_DNS6_CONFIG_DATA, EFI_DNS6_COMPLETION_TOKEN>(
        bs, child, gEfiDns6ProtocolGuid, EFI_DNS6_CONFIG_DATA{}, wide_name, event, flag);
  } else if (!EFI_ERROR(status)) {
    EFI_DNS4_CONFIG_DATA config{};
    // Only the DNS4 configuration has this switch, which takes the station address from the
    // interface's default; the DNS6 one is passed zeroed.
    config.UseDefaultSetting = TRUE;
    status = LookUpOnce<EFI_DNS4_PROTOCOL, EFI_DNS4_CONFIG_DATA, EFI_DNS4_COMPLETION_TOKEN>(
        bs, child, gEfiDns4ProtocolGuid, config, wide_name, event, flag);
  }
  // Reached after a failed look-up too, so neither the event nor the child is left behind.
  if (event != nullptr) bs->CloseEvent(event);
  binding->DestroyChild(binding, child);
  // The probe's own DNS child is no sign of the driver resolving.
  dns_seen_ = false;
  return status;
}


}  // namespace tessaro::fetch
