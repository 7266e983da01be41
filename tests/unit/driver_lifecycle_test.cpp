// The driver's life as firmware drives it: load, connect both IP versions,
// disconnect them, Stop with child lists, Unload with live instances, and
// Start failures that must leave nothing behind.

#include <gtest/gtest.h>

#include <vector>

#include "driver/driver_binding.h"
#include "driver/driver_entry.h"
#include "support/http_driver_fixture.h"

namespace tessaro::test {
namespace {

using host::NetService;

// A protocol only this test installs: it makes a handle for an agent that is
// no driver.
EFI_GUID HolderProtocolGuid = {0x5d0b7e21, 0x3c4a, 0x4f19, {0x9e, 0x61, 0x27, 0x80, 0xa3, 0x4c, 0x11, 0xd5}};

// Loads the driver ahead of each test but adds no controller itself, so a test picks its own IP
// versions and decides whether to call Start directly or go through Connect. Direct calls show a
// half-started service; Connect takes the path firmware would.
class DriverLifecycleTest : public HttpDriverTest {
protected:
  // The flag is set in the constructor because googletest builds the fixture object before it
  // calls SetUp, so the base class SetUp already sees it.
  DriverLifecycleTest() { LinkedDriverOnly = true; }
  void SetUp() override {
    HttpDriverTest::SetUp();
    // A fatal failure inside SetUp makes googletest skip the test body, so no test runs against a
    // driver that did not load.
    ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  }

  // The controller's TCP children of a version; the oldest is the service's.
  size_t TcpChildren(host::NetworkController &Controller, bool Ipv6) {
    // The count includes the service's own child: one configured IPv4 HTTP child gives 2, a
    // started version without any gives 1, and 0 means the version is stopped.
    return Controller.Children(Ipv6 ? NetService::kTcp6 : NetService::kTcp4).size();
  }
};

TEST_F(DriverLifecycleTest, LoadPublishesBothBindingsWithTheirNames) {
  std::vector<EFI_HANDLE> Bindings = HandlesWith(gEfiDriverBindingProtocolGuid);
  ASSERT_EQ(Bindings.size(), 2u);
  EXPECT_EQ(HttpIp4Binding.DriverBindingHandle, Image) << "the IPv4 binding sits on the image handle";
  // A handle carries one interface per protocol GUID, so the second driver binding needs a handle
  // of its own.
  EXPECT_NE(HttpIp6Binding.DriverBindingHandle, Image);
  for (EFI_DRIVER_BINDING_PROTOCOL *Binding : {&HttpIp4Binding, &HttpIp6Binding}) {
    EFI_HANDLE Handle = Binding->DriverBindingHandle;
    EXPECT_EQ(firmware().protocols().Find(Handle, gEfiDriverBindingProtocolGuid), Binding);
    EXPECT_EQ(Binding->Version, 0xAu);
    EXPECT_EQ(Binding->ImageHandle, Image);
    EXPECT_NE(firmware().protocols().Find(Handle, gEfiComponentNameProtocolGuid), nullptr);
    EXPECT_NE(firmware().protocols().Find(Handle, gEfiComponentName2ProtocolGuid), nullptr);
  }

  ASSERT_EQ(UnloadDriver(), EFI_SUCCESS);
  EXPECT_TRUE(HandlesWith(gEfiDriverBindingProtocolGuid).empty());
  EXPECT_TRUE(HandlesWith(gEfiComponentNameProtocolGuid).empty());
  EXPECT_TRUE(HandlesWith(gEfiComponentName2ProtocolGuid).empty());
  // The binding objects are linked into the test and outlive the unload, so stale handles in them
  // would still be there for the next load.
  EXPECT_EQ(HttpIp4Binding.DriverBindingHandle, nullptr);
  EXPECT_EQ(HttpIp6Binding.ImageHandle, nullptr);
  EXPECT_EQ(gBS, nullptr) << "the driver forgets the firmware it was loaded into";
}

TEST_F(DriverLifecycleTest, BothVersionsShareOneServicePerController) {
  host::NetworkController &Nic = AddController();
  // Start is called directly, one version at a time, so the service can be looked at while its
  // IPv6 side is still empty.
  ASSERT_EQ(HttpIp4Binding.Start(&HttpIp4Binding, Nic.Handle(), nullptr), EFI_SUCCESS);
  HttpService *Service = ServiceOn(Nic.Handle());
  ASSERT_NE(Service, nullptr);
  EXPECT_NE(Service->Tcp4ServiceChild, nullptr);
  EXPECT_EQ(Service->Tcp6ServiceChild, nullptr);

  ASSERT_EQ(HttpIp6Binding.Start(&HttpIp6Binding, Nic.Handle(), nullptr), EFI_SUCCESS);
  // The same pointer means the IPv6 Start joined the service that the IPv4 Start made instead of
  // replacing it, which would have lost the IPv4 child.
  EXPECT_EQ(ServiceOn(Nic.Handle()), Service);
  EXPECT_EQ(HandlesWith(gEfiHttpServiceBindingProtocolGuid), std::vector<EFI_HANDLE>{Nic.Handle()});
  ASSERT_EQ(TcpChildren(Nic, false), 1u);
  ASSERT_EQ(TcpChildren(Nic, true), 1u);
  EXPECT_EQ(Service->Tcp4ServiceChild, Nic.Children(NetService::kTcp4)[0]);
  EXPECT_EQ(Service->Tcp6ServiceChild, Nic.Children(NetService::kTcp6)[0]);
  EXPECT_EQ(Service->Ip4BindingHandle, HttpIp4Binding.DriverBindingHandle);
  EXPECT_EQ(Service->Ip6BindingHandle, HttpIp6Binding.DriverBindingHandle);
  // Each TCP child is held BY_DRIVER for the controller, which makes the
  // firmware see the driver as managing it.
  EXPECT_TRUE(HasOpen(Service->Tcp4ServiceChild, gEfiTcp4ProtocolGuid, HttpIp4Binding.DriverBindingHandle,
                      Nic.Handle(), EFI_OPEN_PROTOCOL_BY_DRIVER));
  EXPECT_TRUE(HasOpen(Service->Tcp6ServiceChild, gEfiTcp6ProtocolGuid, HttpIp6Binding.DriverBindingHandle,
                      Nic.Handle(), EFI_OPEN_PROTOCOL_BY_DRIVER));

  // A second Start of a started version changes nothing.
  EFI_HANDLE Tcp4Child = Service->Tcp4ServiceChild;
  EXPECT_EQ(HttpIp4Binding.Start(&HttpIp4Binding, Nic.Handle(), nullptr), EFI_ALREADY_STARTED);
  EXPECT_EQ(Service->Tcp4ServiceChild, Tcp4Child);
  EXPECT_EQ(TcpChildren(Nic, false), 1u);
}

TEST_F(DriverLifecycleTest, ConnectControllerStartsBothVersions) {
  host::NetworkController &Nic = AddController();
  ASSERT_EQ(Connect(Nic.Handle()), EFI_SUCCESS);
  HttpService *Service = ServiceOn(Nic.Handle());
  ASSERT_NE(Service, nullptr);
  EXPECT_NE(Service->Tcp4ServiceChild, nullptr);
  EXPECT_NE(Service->Tcp6ServiceChild, nullptr);
  // The managed handle is the TCP child, not the controller, which is why later tests hand
  // Tcp4ServiceChild to Stop and DisconnectController.
  EXPECT_EQ(firmware().protocols().DriversManaging(Service->Tcp4ServiceChild),
            std::vector<EFI_HANDLE>{HttpIp4Binding.DriverBindingHandle});
}

TEST_F(DriverLifecycleTest, SupportedFollowsTheTcpServiceBindings) {
  struct Case {
    bool Tcp4;
    bool Tcp6;
  };
  for (Case C : {Case{true, false}, Case{false, true}}) {
    host::NetworkController &Nic = AddController(C.Tcp4, C.Tcp6);
    EXPECT_EQ(HttpIp4Binding.Supported(&HttpIp4Binding, Nic.Handle(), nullptr),
              C.Tcp4 ? EFI_SUCCESS : EFI_UNSUPPORTED);
    EXPECT_EQ(HttpIp6Binding.Supported(&HttpIp6Binding, Nic.Handle(), nullptr),
              C.Tcp6 ? EFI_SUCCESS : EFI_UNSUPPORTED);
    // Connect must succeed with one version missing: for {true, false} the IPv4 binding starts and
    // the IPv6 one declines, leaving Tcp6ServiceChild null.
    ASSERT_EQ(Connect(Nic.Handle()), EFI_SUCCESS);
    HttpService *Service = ServiceOn(Nic.Handle());
    ASSERT_NE(Service, nullptr);
    EXPECT_EQ(Service->Tcp4ServiceChild != nullptr, C.Tcp4);
    EXPECT_EQ(Service->Tcp6ServiceChild != nullptr, C.Tcp6);
  }
}

// Disconnecting a TCP child the driver manages is how firmware takes one IP
// version away; the service goes with the last one.
TEST_F(DriverLifecycleTest, DisconnectOneVersionThenTheOther) {
  host::NetworkController &Nic = AddController();
  ASSERT_EQ(Connect(Nic.Handle()), EFI_SUCCESS);
  HttpService *Service = ServiceOn(Nic.Handle());
  ASSERT_NE(Service, nullptr);
  // Idle is never configured and so belongs to neither version, while OverIpv6 is tied to IPv6.
  // Stopping IPv4 must spare both.
  EFI_HANDLE Idle = CreateHttpChild(Nic.Handle());
  EFI_HANDLE OverIpv6 = CreateHttpChild(Nic.Handle());
  ASSERT_EQ(ConfigureChild(OverIpv6, true), EFI_SUCCESS);

  // Null driver and null child mean every driver and every child on that handle. The handle is
  // read from the service before the call, since the field is null afterwards.
  EXPECT_EQ(BS->DisconnectController(Service->Tcp4ServiceChild, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(TcpChildren(Nic, false), 0u);
  EXPECT_EQ(ServiceOn(Nic.Handle()), Service) << "the IPv6 side still holds the service";
  EXPECT_EQ(Service->Tcp4ServiceChild, nullptr);
  EXPECT_NE(HttpOn(Idle), nullptr);
  EXPECT_NE(HttpOn(OverIpv6), nullptr);

  // The service goes away with its last version, so Service must not be read after this call; the
  // checks below go through the controller's handle instead.
  EXPECT_EQ(BS->DisconnectController(Service->Tcp6ServiceChild, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(HttpBindingOn(Nic.Handle()), nullptr);
  EXPECT_EQ(TcpChildren(Nic, true), 0u);
  // The never-configured child was named by no disconnect, yet it cannot
  // outlive its service.
  EXPECT_TRUE(HandlesWith(gEfiHttpProtocolGuid).empty());
  EXPECT_FALSE(firmware().protocols().IsHandle(Idle));
}

TEST_F(DriverLifecycleTest, DestroyingTheServiceTcpChildStopsItsVersion) {
  host::NetworkController &Nic = AddController();
  ASSERT_EQ(Connect(Nic.Handle()), EFI_SUCCESS);
  HttpService *Service = ServiceOn(Nic.Handle());
  EFI_HANDLE OverIpv4 = CreateHttpChild(Nic.Handle());
  ASSERT_EQ(ConfigureChild(OverIpv4, false), EFI_SUCCESS);

  // The TCP driver taking its child away: the uninstall of EFI_TCP4_PROTOCOL
  // finds the driver's open and stops it.
  auto *Tcp4Binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL *>(
      firmware().protocols().Find(Nic.Handle(), gEfiTcp4ServiceBindingProtocolGuid));
  // Nobody calls Stop or DisconnectController here: the uninstall inside DestroyChild has to reach
  // the driver's Stop, which takes OverIpv4 along.
  EXPECT_EQ(Tcp4Binding->DestroyChild(Tcp4Binding, Service->Tcp4ServiceChild), EFI_SUCCESS);
  EXPECT_EQ(TcpChildren(Nic, false), 0u);
  EXPECT_EQ(HttpOn(OverIpv4), nullptr) << "the IPv4 instance went with the IPv4 side";
  EXPECT_EQ(ServiceOn(Nic.Handle()), Service);
}

TEST_F(DriverLifecycleTest, StopDestroysTheListedChildrenOnly) {
  struct Case {
    const char *Name;
    std::vector<size_t> Listed;  // indexes into the children; 9 names a foreign handle
    std::vector<bool> Survives;
  };
  const Case Cases[] = {
      {"some", {1}, {true, false, true}},
      {"none of them", {9}, {true, true, true}},
      {"all", {2, 0, 1}, {false, false, false}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    host::NetworkController &Nic = AddController();
    ASSERT_EQ(Connect(Nic.Handle()), EFI_SUCCESS);
    HttpService *Service = ServiceOn(Nic.Handle());
    std::vector<EFI_HANDLE> Children;
    // Each child is configured for IPv4, so it owns a TCP4 child of its own; an idle one would not
    // show up in TcpChildren.
    for (int N = 0; N < 3; ++N) {
      Children.push_back(CreateHttpChild(Nic.Handle()));
      ASSERT_EQ(ConfigureChild(Children.back(), false), EFI_SUCCESS);
    }
    std::vector<EFI_HANDLE> Listed;
    for (size_t Index : C.Listed) {
      // Index 9 is past the three children and becomes the controller's handle: a valid handle
      // that is no HTTP child. Stop has to pass over it and still return success.
      Listed.push_back(Index < Children.size() ? Children[Index] : Nic.Handle());
    }
    EXPECT_EQ(HttpIp4Binding.Stop(&HttpIp4Binding, Service->Tcp4ServiceChild, Listed.size(), Listed.data()),
              EFI_SUCCESS);
    size_t Alive = 0;
    for (size_t Index = 0; Index < Children.size(); ++Index) {
      EXPECT_EQ(HttpOn(Children[Index]) != nullptr, C.Survives[Index]) << "child " << Index;
      // Alive ends as 2 for "some", 3 for "none of them" and 0 for "all", so the TCP4 count below
      // must be 3, 4 and 1.
      Alive += C.Survives[Index] ? 1 : 0;
    }
    EXPECT_EQ(Service->InstanceCount, Alive);
    EXPECT_EQ(TcpChildren(Nic, false), 1 + Alive) << "each destroyed child took its TCP child along";
    EXPECT_NE(Service->Tcp4ServiceChild, nullptr) << "a Stop with children keeps the version started";
    RemoveController(Nic);
  }
}

TEST_F(DriverLifecycleTest, DisconnectOfOneChildKeepsTheOthers) {
  host::NetworkController &Nic = AddController();
  ASSERT_EQ(Connect(Nic.Handle()), EFI_SUCCESS);
  HttpService *Service = ServiceOn(Nic.Handle());
  EFI_HANDLE First = CreateHttpChild(Nic.Handle());
  EFI_HANDLE Second = CreateHttpChild(Nic.Handle());
  ASSERT_EQ(ConfigureChild(First, false), EFI_SUCCESS);
  ASSERT_EQ(ConfigureChild(Second, false), EFI_SUCCESS);
  // Configure opens the service's TCP child on behalf of each HTTP child, and those opens are how
  // firmware learns whom it can disconnect one by one.
  EXPECT_EQ(firmware().protocols().ChildrenOf(Service->Tcp4ServiceChild).size(), 2u);

  // Naming both driver and child limits the disconnect to First. The second child is there so that
  // something remains and the version itself is not stopped.
  EXPECT_EQ(BS->DisconnectController(Service->Tcp4ServiceChild, HttpIp4Binding.DriverBindingHandle, First),
            EFI_SUCCESS);
  EXPECT_EQ(HttpOn(First), nullptr);
  EXPECT_NE(HttpOn(Second), nullptr);
  EXPECT_NE(Service->Tcp4ServiceChild, nullptr);
  EXPECT_EQ(firmware().protocols().ChildrenOf(Service->Tcp4ServiceChild),
            std::vector<EFI_HANDLE>{Second});
}

TEST_F(DriverLifecycleTest, UnloadWithLiveInstancesTearsEverythingDown) {
  host::NetworkController &First = AddController();
  host::NetworkController &Second = AddController(true, false);
  ASSERT_EQ(Connect(First.Handle()), EFI_SUCCESS);
  ASSERT_EQ(Connect(Second.Handle()), EFI_SUCCESS);
  // An unconfigured child has no TCP open that names it, so Unload cannot find it through the TCP
  // children and has to reach it through the service.
  EFI_HANDLE Idle = CreateHttpChild(First.Handle());
  EFI_HANDLE OverIpv4 = CreateHttpChild(First.Handle());
  EFI_HANDLE OverIpv6 = CreateHttpChild(First.Handle());
  EFI_HANDLE Elsewhere = CreateHttpChild(Second.Handle());
  ASSERT_EQ(ConfigureChild(OverIpv4, false), EFI_SUCCESS);
  ASSERT_EQ(ConfigureChild(OverIpv6, true), EFI_SUCCESS);
  ASSERT_EQ(ConfigureChild(Elsewhere, false), EFI_SUCCESS);
  ASSERT_NE(Idle, nullptr);

  ASSERT_EQ(UnloadDriver(), EFI_SUCCESS);
  EXPECT_TRUE(HandlesWith(gEfiHttpProtocolGuid).empty());
  EXPECT_TRUE(HandlesWith(gEfiHttpServiceBindingProtocolGuid).empty());
  EXPECT_TRUE(HandlesWith(gEfiDriverBindingProtocolGuid).empty());
  for (host::NetworkController *Nic : {&First, &Second}) {
    EXPECT_EQ(TcpChildren(*Nic, false), 0u);
    EXPECT_EQ(TcpChildren(*Nic, true), 0u);
  }
  EXPECT_EQ(pool().LiveCount(), 0u) << pool().LeakReport();
}

// A driver above this one holding an instance (an open the firmware cannot
// take back) must keep the image, or the service would point into nothing.
TEST_F(DriverLifecycleTest, UnloadIsRefusedWhileAnInstanceIsHeld) {
  host::NetworkController &Nic = AddController();
  ASSERT_EQ(Connect(Nic.Handle()), EFI_SUCCESS);
  EFI_HANDLE Child = CreateHttpChild(Nic.Handle());
  ASSERT_EQ(ConfigureChild(Child, false), EFI_SUCCESS);
  EFI_HANDLE Holder = nullptr;
  // Only Marker's address matters: it serves as the interface pointer and nobody calls through it.
  int Marker = 0;
  ASSERT_EQ(firmware().protocols().Install(&Holder, HolderProtocolGuid, &Marker), EFI_SUCCESS);
  VOID *Interface = nullptr;
  // Holder has no driver binding, so firmware has nothing to ask to Stop and the BY_DRIVER open
  // stays until the test closes it.
  ASSERT_EQ(BS->OpenProtocol(Child, &gEfiHttpProtocolGuid, &Interface, Holder, Child, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);

  EXPECT_EQ(UnloadDriver(), EFI_ACCESS_DENIED);
  EXPECT_EQ(HandlesWith(gEfiDriverBindingProtocolGuid).size(), 2u);
  EXPECT_NE(HttpOn(Child), nullptr);
  EXPECT_NE(ServiceOn(Nic.Handle()), nullptr);

  // CloseProtocol has to name the same agent and controller as the open, Holder and Child, or the
  // record stays. The Unload that follows is the same call as before, now unblocked.
  EXPECT_EQ(BS->CloseProtocol(Child, &gEfiHttpProtocolGuid, Holder, Child), EFI_SUCCESS);
  EXPECT_EQ(UnloadDriver(), EFI_SUCCESS);
  EXPECT_TRUE(HandlesWith(gEfiHttpProtocolGuid).empty());
  // Marker is a local, so its address must be out of the protocol database before the test
  // returns.
  EXPECT_EQ(firmware().protocols().Uninstall(Holder, HolderProtocolGuid, &Marker), EFI_SUCCESS);
}

TEST_F(DriverLifecycleTest, StartFailuresLeaveNothingInstalled) {
  struct Case {
    const char *Name;
    bool Ipv6;
    EFI_STATUS Expected;
    void (*Arrange)(host::NetworkController &, host::Pool &);
  };
  const Case Cases[] = {
      {"TCP4 child refused", false, EFI_DEVICE_ERROR,
       [](host::NetworkController &Nic, host::Pool &) { Nic.FailCreateChild(NetService::kTcp4, EFI_DEVICE_ERROR); }},
      {"TCP6 child refused", true, EFI_OUT_OF_RESOURCES,
       [](host::NetworkController &Nic, host::Pool &) {
         Nic.FailCreateChild(NetService::kTcp6, EFI_OUT_OF_RESOURCES);
       }},
      {"pool exhausted", false, EFI_OUT_OF_RESOURCES,
       [](host::NetworkController &, host::Pool &Pool) { Pool.FailFrom(1); }},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    host::NetworkController &Nic = AddController();
    C.Arrange(Nic, pool());
    EFI_DRIVER_BINDING_PROTOCOL *Binding = C.Ipv6 ? &HttpIp6Binding : &HttpIp4Binding;
    // Two different injected statuses, EFI_DEVICE_ERROR and EFI_OUT_OF_RESOURCES, must come back
    // unchanged, so Start cannot turn every child failure into one fixed code.
    EXPECT_EQ(Binding->Start(Binding, Nic.Handle(), nullptr), C.Expected);
    // Runs for all cases, including those that never made the pool fail, and comes before
    // RemoveController so that cleanup and the next case can allocate again.
    pool().StopFailing();
    EXPECT_EQ(HttpBindingOn(Nic.Handle()), nullptr);
    EXPECT_TRUE(Nic.Children(NetService::kTcp4).empty());
    EXPECT_TRUE(Nic.Children(NetService::kTcp6).empty());
    EXPECT_EQ(pool().LiveCount(), 0u) << pool().LeakReport();
    RemoveController(Nic);
  }

  // A controller without any TCP binding: no binding starts, so nothing at all.
  host::NetworkController &Bare = AddController(false, false);
  // Start is called without asking Supported first, so it has to notice the missing TCP4 service
  // binding itself.
  EXPECT_EQ(HttpIp4Binding.Start(&HttpIp4Binding, Bare.Handle(), nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(HttpBindingOn(Bare.Handle()), nullptr);
}

TEST_F(DriverLifecycleTest, FailedStartOfOneVersionKeepsTheOther) {
  host::NetworkController &Nic = AddController();
  ASSERT_EQ(HttpIp4Binding.Start(&HttpIp4Binding, Nic.Handle(), nullptr), EFI_SUCCESS);
  HttpService *Service = ServiceOn(Nic.Handle());
  Nic.FailCreateChild(NetService::kTcp6, EFI_DEVICE_ERROR);
  // This failing Start finds a service already in use, so its cleanup may undo only its own part;
  // freeing the service would leave the IPv4 side pointing into nothing.
  EXPECT_EQ(HttpIp6Binding.Start(&HttpIp6Binding, Nic.Handle(), nullptr), EFI_DEVICE_ERROR);
  EXPECT_EQ(ServiceOn(Nic.Handle()), Service);
  EXPECT_NE(Service->Tcp4ServiceChild, nullptr);
  EXPECT_EQ(Service->Tcp6ServiceChild, nullptr);
  // Passing EFI_SUCCESS ends the injected failure. The retry then shows that the failed Start left
  // nothing behind that makes the version look started.
  Nic.FailCreateChild(NetService::kTcp6, EFI_SUCCESS);
  EXPECT_EQ(HttpIp6Binding.Start(&HttpIp6Binding, Nic.Handle(), nullptr), EFI_SUCCESS);
}

TEST_F(DriverLifecycleTest, RemovedControllerTakesItsServiceAlong) {
  host::NetworkController &Nic = AddController();
  ASSERT_EQ(Connect(Nic.Handle()), EFI_SUCCESS);
  EFI_HANDLE Child = CreateHttpChild(Nic.Handle());
  ASSERT_EQ(ConfigureChild(Child, true), EFI_SUCCESS);
  // The child is not destroyed first: taking the controller away must itself stop the driver,
  // which then has to destroy the IPv6 child and free the service.
  RemoveController(Nic);
  EXPECT_TRUE(HandlesWith(gEfiHttpProtocolGuid).empty());
  EXPECT_TRUE(HandlesWith(gEfiHttpServiceBindingProtocolGuid).empty());
  EXPECT_EQ(pool().LiveCount(), 0u) << pool().LeakReport();
}

}  // namespace
}  // namespace tessaro::test
