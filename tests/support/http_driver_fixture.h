#pragma once
// A booted firmware with the Tessaro driver loaded (host::LoadTessaroDriver:
// the linked entry, or the driver image in a TESSARO_USE_DRIVER_IMAGE build) and
// emulated network controllers to attach it to, for tests that drive the
// driver as firmware and callers would. The driver is unloaded again at the
// end of the test (if the test did not), before the firmware checks for
// leaks, faults and stray opens.

#include <memory>
#include <vector>

#include "driver/http_service.h"
#include "efi/efi.h"
#include "host/net/network_controller.h"
#include "http/http_instance.h"
#include "support/firmware_fixture.h"

namespace tessaro::test {

class HttpDriverTest : public host::VirtualClockFirmwareTest {
protected:
  void TearDown() override;

  // Loads the driver; the status of its entry.
  EFI_STATUS LoadDriver();
  EFI_STATUS UnloadDriver();
  bool DriverLoaded() const { return Image != nullptr; }

  // A controller on the in-memory fabric with the given service bindings.
  host::NetworkController &AddController(bool Tcp4 = true, bool Tcp6 = true);
  // Removes a controller as firmware removes a device.
  void RemoveController(host::NetworkController &Controller);
  EFI_STATUS Connect(EFI_HANDLE Controller);

  // What the driver holds on a controller, found as a caller would.
  EFI_SERVICE_BINDING_PROTOCOL *HttpBindingOn(EFI_HANDLE Controller);
  HttpService *ServiceOn(EFI_HANDLE Controller);
  EFI_HTTP_PROTOCOL *HttpOn(EFI_HANDLE Child);
  HttpInstance *InstanceOn(EFI_HANDLE Child);

  // A new child through the controller's HTTP service binding; null on failure.
  EFI_HANDLE CreateHttpChild(EFI_HANDLE Controller);
  EFI_STATUS DestroyHttpChild(EFI_HANDLE Controller, EFI_HANDLE Child);
  // Configure for IPv4 or IPv6 with default access points.
  EFI_STATUS ConfigureChild(EFI_HANDLE Child, bool Ipv6);

  // Handles in the database that carry Protocol.
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &Protocol);
  // Whether Handle's Protocol has an open with exactly these values.
  bool HasOpen(EFI_HANDLE Handle, const EFI_GUID &Protocol, EFI_HANDLE Agent, EFI_HANDLE Controller,
               UINT32 Attributes);
  // Opens of Protocol on Handle whose agent is one of the driver's bindings.
  size_t DriverOpens(EFI_HANDLE Handle, const EFI_GUID &Protocol);

  EFI_HANDLE Image = nullptr;
  // The loaded driver's bindings as the protocol database shows them: the
  // image's own when the build loads the driver image, where HttpIp4Binding
  // and HttpIp6Binding are the linked library's, which nothing loaded.
  EFI_DRIVER_BINDING_PROTOCOL *Ip4Binding = nullptr;
  EFI_DRIVER_BINDING_PROTOCOL *Ip6Binding = nullptr;
  // Set by tests of the linked driver's own globals (gBS, HttpIp4Binding...):
  // LoadDriver then calls the linked entry even in a driver-image build.
  bool LinkedDriverOnly = false;
  std::vector<std::unique_ptr<host::NetworkController>> Controllers;
};

}  // namespace tessaro::test
