// The emulated platform tessaro-fetch runs the driver on: the host firmware
// booted, its variables and PCDs set for the command line, a network
// controller on the machine's sockets, the host TLS service and HTTP
// utilities, and the driver loaded, connected, with one HTTP child created
// through EFI_HTTP_SERVICE_BINDING_PROTOCOL and configured.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "efi/efi.h"
#include "options.h"

namespace tessaro::host {
class Firmware;
class NetworkController;
}  // namespace tessaro::host

namespace tessaro::fetch {

struct PlatformSettings {
  bool ipv6 = false;
  bool enroll_ca = false;
  std::vector<std::uint8_t> ca_variable;      // "TlsCaCertificate"
  std::vector<std::uint8_t> cipher_variable;  // "HttpTlsCipherList"; empty: not set
  bool insecure = false;
  bool no_verify_host = false;
  std::uint64_t timeout_seconds = 30;
  std::vector<ResolveEntry> resolve;
  std::vector<DnsServer> dns_servers;
  std::string keylog;
  // --driver: this image instead of the built driver.
  std::string driver_file;
  // --secure-boot-db/dbx: "db" and "dbx", enrolled in user mode; LoadImage
  // then verifies every image, the driver too (the built image file is
  // loaded rather than the linked driver, so that there is one to verify).
  bool secure_boot = false;
  std::vector<std::uint8_t> secure_boot_db;
  std::vector<std::uint8_t> secure_boot_dbx;
};

struct TlsSessionInfo {
  std::string version;  // "TLSv1.3"
  std::string cipher;   // IANA name
};

class Platform {
 public:
  explicit Platform(PlatformSettings settings);
  // Takes down what Boot built, child first, then the driver, the
  // controller and the firmware.
  ~Platform();
  Platform(const Platform &) = delete;
  Platform &operator=(const Platform &) = delete;

  // Everything up to a configured child. On failure, `step` names what
  // failed and the status is returned.
  EFI_STATUS Boot(std::string &step);

  // Configures the child for IPv4 or IPv6 (resetting it first when it is
  // configured already, which ends its connection).
  EFI_STATUS ConfigureChild(bool ipv6);
  bool ipv6() const { return settings_.ipv6; }

  // Destroys the HTTP child (the driver completes or aborts what it still
  // holds), so the caller may close its token events afterwards.
  void DestroyChild();

  // Why LoadImage refused the driver image, when it did.
  const std::string &driver_refusal() const { return driver_refusal_; }
  // On what grounds Secure Boot allowed it ("" when off).
  const std::string &driver_acceptance() const { return driver_acceptance_; }
  // The driver image loaded, or "" for the driver linked into the tool.
  const std::string &driver_path() const { return driver_path_; }

  // Takes everything down (as the destructor would) but keeps the firmware's
  // report of leaks, pool errors and faults, which it returns ("" when clean).
  std::string Close();

  const PlatformSettings &settings() const { return settings_; }
  host::Firmware &firmware() { return *firmware_; }
  host::NetworkController &controller() { return *controller_; }
  EFI_HTTP_PROTOCOL *http() { return http_; }
  EFI_BOOT_SERVICES *boot_services();

  // One round of letting the network make progress while a caller waits for
  // a token: the instance's Poll when connected, else the firmware's idle
  // step (which moves sockets, timers and deferred calls).
  void Poll();

  // ConOut text the driver wrote since the previous call.
  std::string TakeConsoleOutput();
  // The negotiated version and suite of the child's TLS session; false
  // before a handshake has finished.
  bool SessionInfo(TlsSessionInfo &info);
  // Whether a DNS child appeared since the previous call (the driver
  // resolving a name).
  bool TakeDnsActivity();
  // Resolves `name` through a DNS child of the controller, as the driver
  // does; the status of the look-up.
  EFI_STATUS ProbeName(const std::string &name);


 private:
  static VOID EFIAPI MarkSeen(EFI_EVENT event, VOID *context);

  PlatformSettings settings_;
  std::unique_ptr<host::Firmware> firmware_;
  std::unique_ptr<host::NetworkController> controller_;
  EFI_HANDLE image_ = nullptr;
  EFI_SERVICE_BINDING_PROTOCOL *service_binding_ = nullptr;
  EFI_HANDLE child_ = nullptr;
  EFI_HTTP_PROTOCOL *http_ = nullptr;
  EFI_HTTPv4_ACCESS_POINT access4_{};
  EFI_HTTPv6_ACCESS_POINT access6_{};
  EFI_EVENT dns_watch_[2] = {nullptr, nullptr};
  void *dns_registration_[2] = {nullptr, nullptr};
  bool dns_seen_ = false;
  bool configured_ = false;
  std::string driver_refusal_;
  std::string driver_acceptance_;
  std::string driver_path_;
};

}  // namespace tessaro::fetch
