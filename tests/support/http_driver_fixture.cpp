/*
 * Plays the part of firmware and of a caller towards the driver, looking its bindings, services
 * and children up in the protocol database by handle. LoadDriver fills Image and the two binding
 * pointers, UnloadDriver clears them, and DriverOpens and TearDown depend on them. A test loads
 * the driver, adds a controller, connects it and then works with children on that controller's
 * handle.
 */
#include "support/http_driver_fixture.h"

#include <algorithm>

#include "driver/driver_binding.h"
#include "driver/driver_entry.h"
#include "host/driver_image.h"

namespace tessaro::test {

// The driver goes first, while the controllers it is attached to still exist, then the
// controllers, and last the base class.
void HttpDriverTest::TearDown() {
  if (DriverLoaded()) {
    EXPECT_EQ(UnloadDriver(), EFI_SUCCESS);
  }
  Controllers.clear();
  host::VirtualClockFirmwareTest::TearDown();
}

EFI_STATUS HttpDriverTest::LoadDriver() {
  EFI_HANDLE Loaded = nullptr;
  EFI_STATUS Status = LinkedDriverOnly ? firmware().LoadImage(TessaroDriverEntry, &Loaded)
                                       : host::LoadTessaroDriver(firmware(), &Loaded);
  if (!EFI_ERROR(Status)) {
    // Set only on success, so that after a failed load DriverLoaded() is false and TearDown skips
    // the unload.
    Image = Loaded;
    // The IPv4 binding sits on the image handle, the IPv6 one on its own.
    for (EFI_HANDLE Handle : HandlesWith(gEfiDriverBindingProtocolGuid)) {
      auto *Binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(
          firmware().protocols().Find(Handle, gEfiDriverBindingProtocolGuid));
      // Bindings that belong to other images are passed over.
      if (Binding->ImageHandle == Image) {
        (Handle == Image ? Ip4Binding : Ip6Binding) = Binding;
      }
    }
  }
  return Status;
}

EFI_STATUS HttpDriverTest::UnloadDriver() {
  EFI_STATUS Status = firmware().UnloadImage(Image);
  // After a refused unload the fields keep their values, and TearDown tries once more.
  if (!EFI_ERROR(Status)) {
    Image = nullptr;
    Ip4Binding = Ip6Binding = nullptr;
  }
  return Status;
}

host::NetworkController &HttpDriverTest::AddController(bool Tcp4, bool Tcp6) {
  host::NetworkControllerOptions Options;
  Options.backend = host::NetBackend::kFabric;
  Options.tcp4 = Tcp4;
  Options.tcp6 = Tcp6;
  // Held by pointer, so references returned earlier stay valid when the vector grows.
  Controllers.push_back(std::make_unique<host::NetworkController>(firmware(), Options));
  EXPECT_EQ(Controllers.back()->Status(), EFI_SUCCESS);
  return *Controllers.back();
}

void HttpDriverTest::RemoveController(host::NetworkController &Controller) {
  // Erasing the owner destroys the controller, so the caller's reference dangles afterwards.
  std::erase_if(Controllers, [&](const auto &C) { return C.get() == &Controller; });
}

EFI_STATUS HttpDriverTest::Connect(EFI_HANDLE Controller) {
  return BS->ConnectController(Controller, nullptr, nullptr, FALSE);
}

EFI_SERVICE_BINDING_PROTOCOL *HttpDriverTest::HttpBindingOn(EFI_HANDLE Controller) {
  return static_cast<EFI_SERVICE_BINDING_PROTOCOL *>(
      firmware().protocols().Find(Controller, gEfiHttpServiceBindingProtocolGuid));
}

HttpService *HttpDriverTest::ServiceOn(EFI_HANDLE Controller) {
  EFI_SERVICE_BINDING_PROTOCOL *Binding = HttpBindingOn(Controller);
  return Binding == nullptr ? nullptr : ServiceOfBinding(Binding);
}

EFI_HTTP_PROTOCOL *HttpDriverTest::HttpOn(EFI_HANDLE Child) {
  return static_cast<EFI_HTTP_PROTOCOL *>(firmware().protocols().Find(Child, gEfiHttpProtocolGuid));
}

HttpInstance *HttpDriverTest::InstanceOn(EFI_HANDLE Child) {
  EFI_HTTP_PROTOCOL *Http = HttpOn(Child);
  return Http == nullptr ? nullptr : InstanceOfHttp(Http);
}

EFI_HANDLE HttpDriverTest::CreateHttpChild(EFI_HANDLE Controller) {
  EFI_SERVICE_BINDING_PROTOCOL *Binding = HttpBindingOn(Controller);
  EFI_HANDLE Child = nullptr;
  // Child has to start out null: CreateChild makes a new handle for a null one and would otherwise
  // install on the handle it was given.
  if (Binding == nullptr || EFI_ERROR(Binding->CreateChild(Binding, &Child))) {
    return nullptr;
  }
  return Child;
}

EFI_STATUS HttpDriverTest::DestroyHttpChild(EFI_HANDLE Controller, EFI_HANDLE Child) {
  EFI_SERVICE_BINDING_PROTOCOL *Binding = HttpBindingOn(Controller);
  // EFI_NOT_FOUND can thus come from here, without the driver having been called.
  return Binding == nullptr ? EFI_NOT_FOUND : Binding->DestroyChild(Binding, Child);
}

EFI_STATUS HttpDriverTest::ConfigureChild(EFI_HANDLE Child, bool Ipv6) {
  EFI_HTTPv4_ACCESS_POINT Ip4{};
  Ip4.UseDefaultAddress = TRUE;
  EFI_HTTPv6_ACCESS_POINT Ip6{};
  EFI_HTTP_CONFIG_DATA Data{};
  Data.HttpVersion = HttpVersion11;
  Data.LocalAddressIsIPv6 = Ipv6 ? TRUE : FALSE;
  if (Ipv6) {
    Data.AccessPoint.IPv6Node = &Ip6;
  } else {
    Data.AccessPoint.IPv4Node = &Ip4;
  }
  EFI_HTTP_PROTOCOL *Http = HttpOn(Child);
  return Http == nullptr ? EFI_NOT_FOUND : Http->Configure(Http, &Data);
}

std::vector<EFI_HANDLE> HttpDriverTest::HandlesWith(const EFI_GUID &Protocol) {
  return firmware().protocols().HandlesWith(Protocol);
}

bool HttpDriverTest::HasOpen(EFI_HANDLE Handle, const EFI_GUID &Protocol, EFI_HANDLE Agent,
                             EFI_HANDLE Controller, UINT32 Attributes) {
  for (const host::OpenRecord &Open : firmware().protocols().OpenRecords(Handle, Protocol)) {
    // Attributes are compared whole, not as a mask: a record of BY_DRIVER | EXCLUSIVE (0x30) does
    // not match a query for BY_DRIVER (0x10).
    if (Open.Agent == Agent && Open.Controller == Controller && Open.Attributes == Attributes) {
      return true;
    }
  }
  return false;
}

size_t HttpDriverTest::DriverOpens(EFI_HANDLE Handle, const EFI_GUID &Protocol) {
  size_t Count = 0;
  for (const host::OpenRecord &Open : firmware().protocols().OpenRecords(Handle, Protocol)) {
    // Null bindings are skipped, so the count is 0 once the driver is unloaded. Records are
    // counted, not agents: two opens by one binding add two.
    if ((Ip4Binding != nullptr && Open.Agent == Ip4Binding->DriverBindingHandle) ||
        (Ip6Binding != nullptr && Open.Agent == Ip6Binding->DriverBindingHandle)) {
      ++Count;
    }
  }
  return Count;
}

}  // namespace tessaro::test
