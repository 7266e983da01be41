// The emulated network controller through the firmware's protocol database
// and driver model: which protocols it carries, the life of its children,
// and the UEFI rule that destroying a child disconnects the drivers on it.
#include <gtest/gtest.h>

#include "host/net/fabric.h"
#include "host/net/network_controller.h"
#include "support/firmware_fixture.h"

namespace tessaro::host {
namespace {

// A driver that opens a child's TCP4 protocol BY_DRIVER, as the HTTP driver
// does, and records its Stops. The binding is the first member, so the
// record is found from the binding pointer.
struct ChildUser {
  EFI_DRIVER_BINDING_PROTOCOL Binding;
  // The static callbacks reach the protocol database through this, so InstallUser sets it before
  // the driver is registered.
  Firmware* Owner;
  // An error makes Stop return before it closes the protocol, so the driver's open record stays on
  // the child.
  EFI_STATUS StopResult = EFI_SUCCESS;
  // Counts refused stops as well as successful ones.
  int Stops = 0;

  static ChildUser* From(EFI_DRIVER_BINDING_PROTOCOL* binding) { return reinterpret_cast<ChildUser*>(binding); }

  // Only looks the protocol up and opens nothing, so asking leaves no record behind.
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL*) {
    return From(This)->Owner->protocols().Find(Controller, gEfiTcp4ProtocolGuid) != nullptr ? EFI_SUCCESS
                                                                                           : EFI_UNSUPPORTED;
  }
  // The interface pointer is dropped because only the open record matters here: BY_DRIVER marks
  // this driver as managing the handle, which is what makes a later disconnect call Stop.
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
    void* tcp = nullptr;
    return From(This)->Owner->protocols().Open(Controller, &gEfiTcp4ProtocolGuid, &tcp, This->DriverBindingHandle,
                                               Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  }
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN, EFI_HANDLE*) {
    ChildUser* self = From(This);
    ++self->Stops;
    if (EfiError(self->StopResult)) return self->StopResult;
    // The agent and controller must be the ones Start opened with, or the close would not match
    // its record.
    return self->Owner->protocols().Close(Controller, &gEfiTcp4ProtocolGuid, This->DriverBindingHandle, Controller);
  }
};

// Tests create a NetworkController on the fixture's firmware and use it as a driver would, through
// the service bindings on its handle. With a ChildUser the path is InstallUser, Connect on a
// child, Supported, Start, and later Stop from within DestroyChild.
class NetworkControllerTest : public FirmwareTest {
 protected:
  // Returns null if the controller does not carry that service.
  EFI_SERVICE_BINDING_PROTOCOL* Binding(NetworkController& controller, const EFI_GUID& guid) {
    return static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(firmware().protocols().Find(controller.Handle(), guid));
  }

  // Installs the test driver on its own handle.
  void InstallUser(ChildUser& user) {
    user.Binding = {ChildUser::Supported, ChildUser::Start, ChildUser::Stop, 0x10, nullptr, nullptr};
    user.Owner = &firmware();
    // A null handle asks the database for a new one.
    EFI_HANDLE handle = nullptr;
    ASSERT_EQ(firmware().protocols().Install(&handle, gEfiDriverBindingProtocolGuid, &user.Binding), EFI_SUCCESS);
    // The handle is known only after the install. Both fields must be filled in before a Connect,
    // since Start passes DriverBindingHandle as the agent of its open.
    user.Binding.ImageHandle = handle;
    user.Binding.DriverBindingHandle = handle;
  }
};

TEST_F(NetworkControllerTest, CarriesTheProtocolsItWasMadeWith) {
  struct Case {
    const char* name;
    NetworkControllerOptions options;
    std::vector<const EFI_GUID*> present;
    std::vector<const EFI_GUID*> absent;
  };
  NetworkControllerOptions only_tcp4;
  // Leaves tcp4 at its default, which is on, as the case with default options shows. The TCP6 set
  // then copies this one and swaps the two TCP flags.
  only_tcp4.tcp6 = only_tcp4.dns4 = only_tcp4.dns6 = only_tcp4.ip4_config = only_tcp4.ip6_config = false;
  NetworkControllerOptions only_tcp6 = only_tcp4;
  only_tcp6.tcp4 = false;
  only_tcp6.tcp6 = true;
  const Case cases[] = {
      {"everything", {},
       {&gEfiTcp4ServiceBindingProtocolGuid, &gEfiTcp6ServiceBindingProtocolGuid, &gEfiDns4ServiceBindingProtocolGuid,
        &gEfiDns6ServiceBindingProtocolGuid, &gEfiIp4Config2ProtocolGuid, &gEfiIp6ConfigProtocolGuid},
       {}},
      {"TCP4 only", only_tcp4, {&gEfiTcp4ServiceBindingProtocolGuid},
       {&gEfiTcp6ServiceBindingProtocolGuid, &gEfiDns4ServiceBindingProtocolGuid, &gEfiIp4Config2ProtocolGuid}},
      {"TCP6 only", only_tcp6, {&gEfiTcp6ServiceBindingProtocolGuid}, {&gEfiTcp4ServiceBindingProtocolGuid}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkController controller(firmware(), c.options);
    // A constructor cannot return an error, so a failed installation shows up here.
    ASSERT_EQ(controller.Status(), EFI_SUCCESS);
    for (const EFI_GUID* guid : c.present) EXPECT_NE(firmware().protocols().Find(controller.Handle(), *guid), nullptr);
    for (const EFI_GUID* guid : c.absent) EXPECT_EQ(firmware().protocols().Find(controller.Handle(), *guid), nullptr);
  }
}

// One controller serves all four services in turn, and each service keeps its own list of
// children.
TEST_F(NetworkControllerTest, ChildrenComeAndGoWithTheirProtocol) {
  NetworkController controller(firmware());
  struct Case {
    NetService service;
    const EFI_GUID* binding;
    const EFI_GUID* protocol;
  };
  const Case cases[] = {
      {NetService::kTcp4, &gEfiTcp4ServiceBindingProtocolGuid, &gEfiTcp4ProtocolGuid},
      {NetService::kTcp6, &gEfiTcp6ServiceBindingProtocolGuid, &gEfiTcp6ProtocolGuid},
      {NetService::kDns4, &gEfiDns4ServiceBindingProtocolGuid, &gEfiDns4ProtocolGuid},
      {NetService::kDns6, &gEfiDns6ServiceBindingProtocolGuid, &gEfiDns6ProtocolGuid},
  };
  for (const Case& c : cases) {
    EFI_SERVICE_BINDING_PROTOCOL* binding = Binding(controller, *c.binding);
    ASSERT_NE(binding, nullptr);
    EFI_HANDLE child = nullptr;
    ASSERT_EQ(binding->CreateChild(binding, &child), EFI_SUCCESS);
    EXPECT_NE(firmware().protocols().Find(child, *c.protocol), nullptr);
    EXPECT_EQ(controller.Children(c.service), std::vector<EFI_HANDLE>{child});
    ASSERT_EQ(binding->DestroyChild(binding, child), EFI_SUCCESS);
    // The child's protocol was the last one on its handle, so the handle goes with it.
    EXPECT_FALSE(firmware().protocols().IsHandle(child));
    EXPECT_TRUE(controller.Children(c.service).empty());
  }
}

// A null argument is an invalid parameter, whereas a real handle that is not a child of the
// binding asked is unsupported. The controller's own handle and another service's child both fall
// under the second rule.
TEST_F(NetworkControllerTest, BadChildRequestsAreRefused) {
  NetworkController controller(firmware());
  EFI_SERVICE_BINDING_PROTOCOL* tcp4 = Binding(controller, gEfiTcp4ServiceBindingProtocolGuid);
  EFI_SERVICE_BINDING_PROTOCOL* tcp6 = Binding(controller, gEfiTcp6ServiceBindingProtocolGuid);
  EXPECT_EQ(tcp4->CreateChild(tcp4, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(tcp4->DestroyChild(tcp4, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(tcp4->DestroyChild(tcp4, controller.Handle()), EFI_UNSUPPORTED);
  EFI_HANDLE child = nullptr;
  ASSERT_EQ(tcp4->CreateChild(tcp4, &child), EFI_SUCCESS);
  // A TCP4 child is not the TCP6 binding's to destroy.
  EXPECT_EQ(tcp6->DestroyChild(tcp6, child), EFI_UNSUPPORTED);
  // The refusal by the TCP6 binding left the child intact, so its own binding can still destroy
  // it.
  EXPECT_EQ(tcp4->DestroyChild(tcp4, child), EFI_SUCCESS);
}

TEST_F(NetworkControllerTest, RefusedCreateChildLeavesNothing) {
  NetworkController controller(firmware());
  EFI_SERVICE_BINDING_PROTOCOL* tcp4 = Binding(controller, gEfiTcp4ServiceBindingProtocolGuid);
  // Comparing the number of handles before and after catches a half-made child that the caller's
  // variable would not reveal.
  const size_t handles = firmware().protocols().Handles().size();
  controller.FailCreateChild(NetService::kTcp4, EFI_OUT_OF_RESOURCES);
  EFI_HANDLE child = nullptr;
  EXPECT_EQ(tcp4->CreateChild(tcp4, &child), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(child, nullptr);
  EXPECT_EQ(firmware().protocols().Handles().size(), handles);
  // Setting EFI_SUCCESS lifts the forced failure, so the same binding can create children again.
  controller.FailCreateChild(NetService::kTcp4, EFI_SUCCESS);
  EXPECT_EQ(tcp4->CreateChild(tcp4, &child), EFI_SUCCESS);
}

TEST_F(NetworkControllerTest, DestroyChildStopsTheDriverThatOpenedIt) {
  NetworkController controller(firmware());
  ChildUser user;
  InstallUser(user);
  EFI_SERVICE_BINDING_PROTOCOL* tcp4 = Binding(controller, gEfiTcp4ServiceBindingProtocolGuid);
  EFI_HANDLE child = nullptr;
  ASSERT_EQ(tcp4->CreateChild(tcp4, &child), EFI_SUCCESS);
  // With no driver named, the database must find the test driver by itself; the single open record
  // below proves that Start ran.
  ASSERT_EQ(firmware().protocols().Connect(child, nullptr, nullptr, false), EFI_SUCCESS);
  ASSERT_EQ(firmware().protocols().OpenRecords(child, gEfiTcp4ProtocolGuid).size(), 1u);

  // A driver that refuses to stop keeps the child alive.
  user.StopResult = EFI_DEVICE_ERROR;
  // Destroying a child first disconnects its drivers, so a refused Stop must fail the call and
  // leave the child listed. The exact error code is left open.
  EXPECT_TRUE(EfiError(tcp4->DestroyChild(tcp4, child)));
  EXPECT_EQ(user.Stops, 1);
  EXPECT_EQ(controller.Children(NetService::kTcp4).size(), 1u);

  user.StopResult = EFI_SUCCESS;
  EXPECT_EQ(tcp4->DestroyChild(tcp4, child), EFI_SUCCESS);
  // One stop was refused and at least one succeeded; how often the driver is asked beyond that is
  // not fixed.
  EXPECT_GE(user.Stops, 2);
  EXPECT_FALSE(firmware().protocols().IsHandle(child));
}

TEST_F(NetworkControllerTest, ChildJoinsAHandleItIsGiven) {
  NetworkController controller(firmware());
  EFI_SERVICE_BINDING_PROTOCOL* tcp4 = Binding(controller, gEfiTcp4ServiceBindingProtocolGuid);
  EFI_SERVICE_BINDING_PROTOCOL* dns4 = Binding(controller, gEfiDns4ServiceBindingProtocolGuid);
  EFI_HANDLE child = nullptr;
  ASSERT_EQ(tcp4->CreateChild(tcp4, &child), EFI_SUCCESS);
  // Passing an existing handle makes CreateChild add its protocol to that handle instead of making
  // a new one.
  EFI_HANDLE same = child;
  ASSERT_EQ(dns4->CreateChild(dns4, &same), EFI_SUCCESS);
  EXPECT_EQ(same, child);
  EXPECT_NE(firmware().protocols().Find(child, gEfiDns4ProtocolGuid), nullptr);
  // Each binding removes only its own protocol, so the handle survives here because TCP4 is still
  // on it.
  ASSERT_EQ(dns4->DestroyChild(dns4, child), EFI_SUCCESS);
  EXPECT_NE(firmware().protocols().Find(child, gEfiTcp4ProtocolGuid), nullptr);
  // The handle is still valid but no longer a DNS4 child, so the answer is unsupported.
  EXPECT_EQ(dns4->DestroyChild(dns4, child), EFI_UNSUPPORTED);
  EXPECT_EQ(tcp4->DestroyChild(tcp4, child), EFI_SUCCESS);
}

TEST(NetworkControllerLifetimeTest, MayOutliveItsFirmware) {
  FirmwareOptions options;
  options.report_at_shutdown = false;
  // Both objects are held by pointer so that the test can destroy the firmware first, the reverse
  // of the usual order for locals.
  auto firmware = std::make_unique<Firmware>(options);
  auto controller = std::make_unique<NetworkController>(*firmware);
  auto* tcp4 = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(
      firmware->protocols().Find(controller->Handle(), gEfiTcp4ServiceBindingProtocolGuid));
  EFI_HANDLE child = nullptr;
  ASSERT_EQ(tcp4->CreateChild(tcp4, &child), EFI_SUCCESS);
  // The firmware's shutdown takes the controller and its child off it.
  firmware->Shutdown();
  EXPECT_TRUE(controller->Children(NetService::kTcp4).empty());
  // An empty report means that the shutdown released the undestroyed child without a leak or a
  // fault.
  EXPECT_EQ(firmware->Report(), "");
  firmware.reset();
  // The firmware no longer exists, so the controller's destructor must not reach into it.
  controller.reset();
}

}  // namespace
}  // namespace tessaro::host
