/*
 * Set-up runs in two stages that share status_ and failure_: the constructor makes the controller,
 * and StartDriver later loads the driver, connects it and ends with a configured HTTP child. A
 * derived rig can install what the driver needs between the two. Each stage stops at its first
 * failing step, which Fail records by name and status.
 */
#include "support/http_child_rig.h"

#include <cstdio>

#include "host/firmware.h"

namespace tessaro::testing {

namespace {

std::string Hex(EFI_STATUS status) {
  char text[32];
  // EFI_STATUS varies in width with the platform, so the cast makes it match %llx.
  std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(status));
  return text;
}

}  // namespace

HttpChildRig::HttpChildRig(host::Firmware &firmware, host::NetBackend backend, bool ipv6)
    : firmware_(firmware), ipv6_(ipv6) {
  host::NetworkControllerOptions controller_options;
  controller_options.backend = backend;
  controller_ = std::make_unique<host::NetworkController>(firmware, controller_options);
  if (EFI_ERROR(controller_->Status())) {
    Fail("network controller", controller_->Status());
  }
}

EFI_BOOT_SERVICES *HttpChildRig::Bs() { return firmware_.BootServices(); }

void HttpChildRig::Fail(const std::string &step, EFI_STATUS status) {
  status_ = status;
  failure_ = step + " failed with " + Hex(status);
}

void HttpChildRig::StartDriver(DriverLoader load) {
  EFI_STATUS status = load(firmware_, &image_);
  if (EFI_ERROR(status)) {
    // Left null so that a teardown which tests image_ does not try to unload a driver that never
    // started.
    image_ = nullptr;
    Fail("driver entry", status);
    return;
  }
  status = Bs()->ConnectController(controller_->Handle(), nullptr, nullptr, FALSE);
  if (EFI_ERROR(status)) {
    Fail("ConnectController", status);
    return;
  }
  void *interface = nullptr;
  status = Bs()->HandleProtocol(controller_->Handle(), &gEfiHttpServiceBindingProtocolGuid, &interface);
  if (EFI_ERROR(status)) {
    Fail("HTTP service binding", status);
    return;
  }
  service_binding_ = static_cast<EFI_SERVICE_BINDING_PROTOCOL *>(interface);
  status = service_binding_->CreateChild(service_binding_, &child_);
  if (EFI_ERROR(status)) {
    child_ = nullptr;
    Fail("CreateChild", status);
    return;
  }
  status = Bs()->HandleProtocol(child_, &gEfiHttpProtocolGuid, &interface);
  if (EFI_ERROR(status)) {
    Fail("EFI_HTTP_PROTOCOL", status);
    return;
  }
  http_ = static_cast<EFI_HTTP_PROTOCOL *>(interface);
  instance_ = InstanceOfHttp(http_);
  status = ConfigureChild();
  if (EFI_ERROR(status)) {
    Fail("Configure", status);
    return;
  }
  // Until this line status_ is still EFI_NOT_STARTED, so a rig that never got through StartDriver
  // cannot pass for a working one.
  status_ = EFI_SUCCESS;
}

EFI_STATUS HttpChildRig::ConfigureChild() {
  EFI_HTTP_CONFIG_DATA configuration{};
  configuration.HttpVersion = HttpVersion11;
  configuration.LocalAddressIsIPv6 = ipv6_;
  if (ipv6_) {
    configuration.AccessPoint.IPv6Node = &access6_;
  } else {
    // A zeroed IPv4 node would ask for a static address, so the default has to be requested; the
    // IPv6 node has no such flag and stays zeroed.
    access4_.UseDefaultAddress = TRUE;
    configuration.AccessPoint.IPv4Node = &access4_;
  }
  return http_->Configure(http_, &configuration);
}

}  // namespace tessaro::testing
