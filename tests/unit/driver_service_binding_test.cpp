// The HTTP service binding (CreateChild, DestroyChild) and the component
// names, reached through the protocols the driver installs.

#include <gtest/gtest.h>

#include <string>

#include "driver/driver_binding.h"
#include "support/http_driver_fixture.h"

namespace tessaro::test {
namespace {

using host::NetService;

// Exercises creating, configuring and destroying HTTP child handles through the service binding
// that the driver puts on a network controller, then the name protocols on its two driver
// bindings. The first fixture loads the driver, connects one controller and keeps its service
// binding; the second only loads the driver. Results are read from the driver's instance and
// service records and from the firmware's protocol database. The GUID here lets a test give a
// handle a protocol that is not the driver's, or make a holder that is no driver.
EFI_GUID OtherProtocolGuid = {0x0c7e4a39, 0x85d2, 0x4b6f, {0xa1, 0x3e, 0x5f, 0x28, 0x91, 0xd4, 0x60, 0xbc}};

class ServiceBindingTest : public HttpDriverTest {
protected:
  // The order is fixed: load, add the controller, connect. The service binding appears only when
  // the driver starts on the controller, so it is looked up last.
  void SetUp() override {
    HttpDriverTest::SetUp();
    ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
    Nic = &AddController();
    ASSERT_EQ(Connect(Nic->Handle()), EFI_SUCCESS);
    Binding = HttpBindingOn(Nic->Handle());
    ASSERT_NE(Binding, nullptr);
  }

  host::NetworkController *Nic = nullptr;
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
};

TEST_F(ServiceBindingTest, CreateChildMakesAnIdleInstance) {
  // A null handle on input asks CreateChild for a new one; the next test passes an existing handle
  // instead.
  EFI_HANDLE Child = nullptr;
  ASSERT_EQ(Binding->CreateChild(Binding, &Child), EFI_SUCCESS);
  ASSERT_NE(Child, nullptr);
  HttpInstance *Instance = InstanceOn(Child);
  ASSERT_NE(Instance, nullptr);
  EXPECT_EQ(Instance->ChildHandle, Child);
  EXPECT_EQ(Instance->Service, ServiceOn(Nic->Handle()));
  EXPECT_EQ(Instance->State, HttpStateIdle);
  // HttpMethodMax is one past the last real method, so an instance that has sent nothing cannot be
  // mistaken for one that sent a GET, which is 0.
  EXPECT_EQ(Instance->Method, HttpMethodMax);
  EXPECT_EQ(ServiceOn(Nic->Handle())->InstanceCount, 1u);
  // Nothing is opened or created before Configure.
  EXPECT_EQ(Nic->Children(NetService::kTcp4).size(), 1u);
  EXPECT_EQ(Nic->Children(NetService::kTcp6).size(), 1u);
  EXPECT_TRUE(firmware().protocols().ChildrenOf(ServiceOn(Nic->Handle())->Tcp4ServiceChild).empty());
}

TEST_F(ServiceBindingTest, CreateChildOnAnExistingHandleAddsTheProtocol) {
  EFI_HANDLE Handle = nullptr;
  int Marker = 0;
  ASSERT_EQ(firmware().protocols().Install(&Handle, OtherProtocolGuid, &Marker), EFI_SUCCESS);
  // Child is a copy, so the original Handle remains for comparison with what CreateChild writes
  // back.
  EFI_HANDLE Child = Handle;
  ASSERT_EQ(Binding->CreateChild(Binding, &Child), EFI_SUCCESS);
  EXPECT_EQ(Child, Handle);
  EXPECT_NE(HttpOn(Handle), nullptr);

  ASSERT_EQ(ConfigureChild(Handle, false), EFI_SUCCESS);
  ASSERT_EQ(Binding->DestroyChild(Binding, Handle), EFI_SUCCESS);
  EXPECT_TRUE(firmware().protocols().IsHandle(Handle)) << "the handle keeps what it had";
  EXPECT_EQ(HttpOn(Handle), nullptr);
  // This removes the handle's last protocol, and with it the handle; Marker is a local and must
  // not stay registered.
  EXPECT_EQ(firmware().protocols().Uninstall(Handle, OtherProtocolGuid, &Marker), EFI_SUCCESS);
}

TEST_F(ServiceBindingTest, RefusedArguments) {
  EFI_HANDLE Child = nullptr;
  EXPECT_EQ(Binding->CreateChild(nullptr, &Child), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Binding->CreateChild(Binding, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Binding->DestroyChild(nullptr, Nic->Handle()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Binding->DestroyChild(Binding, nullptr), EFI_INVALID_PARAMETER);
  // The controller's handle is valid but carries no HTTP protocol, which is why the status differs
  // from the null cases above.
  EXPECT_EQ(Binding->DestroyChild(Binding, Nic->Handle()), EFI_UNSUPPORTED) << "no EFI_HTTP_PROTOCOL there";
  EXPECT_TRUE(HandlesWith(gEfiHttpProtocolGuid).empty());
}

TEST_F(ServiceBindingTest, CreateChildWithoutPoolCreatesNothing) {
  pool().FailFrom(1);
  EFI_HANDLE Child = nullptr;
  EXPECT_EQ(Binding->CreateChild(Binding, &Child), EFI_OUT_OF_RESOURCES);
  pool().StopFailing();
  // The output must stay null on failure, or a caller could take it for a handle that was made.
  EXPECT_EQ(Child, nullptr);
  EXPECT_TRUE(HandlesWith(gEfiHttpProtocolGuid).empty());
  EXPECT_EQ(ServiceOn(Nic->Handle())->InstanceCount, 0u);
}

TEST_F(ServiceBindingTest, DestroyChildReleasesTheInstanceAndItsTcpChild) {
  EFI_HANDLE Child = CreateHttpChild(Nic->Handle());
  ASSERT_EQ(ConfigureChild(Child, true), EFI_SUCCESS);
  HttpService *Service = ServiceOn(Nic->Handle());
  // The two are the service's own child and the one that Configure created; destroying the HTTP
  // child must bring this back to 1.
  ASSERT_EQ(Nic->Children(NetService::kTcp6).size(), 2u);

  ASSERT_EQ(Binding->DestroyChild(Binding, Child), EFI_SUCCESS);
  EXPECT_FALSE(firmware().protocols().IsHandle(Child));
  EXPECT_EQ(Service->InstanceCount, 0u);
  EXPECT_TRUE(IsListEmpty(&Service->Instances));
  EXPECT_EQ(Nic->Children(NetService::kTcp6).size(), 1u);
  // The child handle vanished with its protocol; the opens that named it
  // must have gone before it.
  EXPECT_TRUE(firmware().protocols().ChildrenOf(Service->Tcp6ServiceChild).empty());
  // The one record left is the driver's own BY_DRIVER open for the controller. A count of 2 would
  // mean the destroyed child's open was left behind.
  EXPECT_EQ(firmware().protocols().OpenRecords(Service->Tcp6ServiceChild, gEfiTcp6ProtocolGuid).size(), 1u);
}

TEST_F(ServiceBindingTest, ChildOfAnotherServiceIsRefused) {
  host::NetworkController &OtherNic = AddController();
  ASSERT_EQ(Connect(OtherNic.Handle()), EFI_SUCCESS);
  EFI_HANDLE Foreign = CreateHttpChild(OtherNic.Handle());
  ASSERT_NE(Foreign, nullptr);
  // Foreign is a real HTTP child, but its instance belongs to the other controller's service.
  // Accepting it here would take it off one service's books through the binding of another.
  EXPECT_EQ(Binding->DestroyChild(Binding, Foreign), EFI_INVALID_PARAMETER);
  EXPECT_NE(HttpOn(Foreign), nullptr);
  EXPECT_EQ(ServiceOn(OtherNic.Handle())->InstanceCount, 1u);
}

// A caller that holds the instance's protocol makes the uninstall fail; the
// instance must then stay whole: still configured, still a child of both TCP
// children, still destroyable later.
TEST_F(ServiceBindingTest, RefusedUninstallLeavesTheInstanceWhole) {
  EFI_HANDLE Child = CreateHttpChild(Nic->Handle());
  ASSERT_EQ(ConfigureChild(Child, false), EFI_SUCCESS);
  HttpInstance *Instance = InstanceOn(Child);
  HttpService *Service = ServiceOn(Nic->Handle());
  EFI_HANDLE Holder = nullptr;
  int Marker = 0;
  ASSERT_EQ(firmware().protocols().Install(&Holder, OtherProtocolGuid, &Marker), EFI_SUCCESS);
  VOID *Interface = nullptr;
  ASSERT_EQ(BS->OpenProtocol(Child, &gEfiHttpProtocolGuid, &Interface, Holder, Child, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);

  EXPECT_EQ(Binding->DestroyChild(Binding, Child), EFI_ACCESS_DENIED);
  EXPECT_EQ(InstanceOn(Child), Instance);
  // Destroying has to be false again after the refusal, since the second DestroyChild below must
  // do the full work.
  EXPECT_FALSE(Instance->Destroying);
  EXPECT_EQ(Instance->State, HttpStateConfigured);
  EXPECT_NE(Instance->Tcp4Interface, nullptr);
  // Both opens are checked: the one on the instance's own TCP child, and the one on the service's
  // TCP child that makes firmware see this handle as a child.
  EXPECT_TRUE(HasOpen(Instance->Tcp4Child, gEfiTcp4ProtocolGuid, Ip4Binding->DriverBindingHandle, Child,
                      EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER));
  EXPECT_TRUE(HasOpen(Service->Tcp4ServiceChild, gEfiTcp4ProtocolGuid, Ip4Binding->DriverBindingHandle, Child,
                      EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER));

  ASSERT_EQ(BS->CloseProtocol(Child, &gEfiHttpProtocolGuid, Holder, Child), EFI_SUCCESS);
  EXPECT_EQ(Binding->DestroyChild(Binding, Child), EFI_SUCCESS);
  EXPECT_EQ(Nic->Children(NetService::kTcp4).size(), 1u);
  EXPECT_EQ(firmware().protocols().Uninstall(Holder, OtherProtocolGuid, &Marker), EFI_SUCCESS);
}

// ---- component names ------------------------------------------------------

class ComponentNameTest : public HttpDriverTest {
protected:
  // No controller is added here: the name protocols sit on the binding handles and exist as soon
  // as the driver is loaded.
  void SetUp() override {
    HttpDriverTest::SetUp();
    ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  }
  template <typename T>
  T *On(EFI_HANDLE Handle, const EFI_GUID &Guid) {
    // Find returns an untyped pointer and the cast checks nothing, so T has to be the structure
    // that belongs to Guid.
    return static_cast<T *>(firmware().protocols().Find(Handle, Guid));
  }
};

TEST_F(ComponentNameTest, DriverNameByLanguage) {
  struct Case {
    bool Rfc4646;  // through EFI_COMPONENT_NAME2_PROTOCOL
    const char *Language;
    EFI_STATUS Expected;
  };
  // The first protocol takes three-letter codes and the second RFC 4646 tags, and each must refuse
  // the other's form. "en-US" shows that the match is exact rather than by prefix.
  const Case Cases[] = {
      {false, "eng", EFI_SUCCESS},     {true, "en", EFI_SUCCESS},
      {false, "en", EFI_UNSUPPORTED},  {true, "eng", EFI_UNSUPPORTED},
      {false, "fra", EFI_UNSUPPORTED}, {true, "en-US", EFI_UNSUPPORTED},
      {false, "", EFI_UNSUPPORTED},    {true, "", EFI_UNSUPPORTED},
  };
  // Both bindings carry the same two records.
  for (EFI_HANDLE Handle : {Ip4Binding->DriverBindingHandle, Ip6Binding->DriverBindingHandle}) {
    auto *Name = On<EFI_COMPONENT_NAME_PROTOCOL>(Handle, gEfiComponentNameProtocolGuid);
    auto *Name2 = On<EFI_COMPONENT_NAME2_PROTOCOL>(Handle, gEfiComponentName2ProtocolGuid);
    ASSERT_NE(Name, nullptr);
    ASSERT_NE(Name2, nullptr);
    EXPECT_STREQ(Name->SupportedLanguages, "eng");
    EXPECT_STREQ(Name2->SupportedLanguages, "en");
    for (const Case &C : Cases) {
      SCOPED_TRACE(std::string(C.Rfc4646 ? "name2 " : "name ") + C.Language);
      // GetDriverName takes a pointer to non-const characters, so the literal is copied into a
      // string whose data() is writable.
      std::string Language = C.Language;
      CHAR16 *Result = nullptr;
      EFI_STATUS Status = C.Rfc4646 ? Name2->GetDriverName(Name2, Language.data(), &Result)
                                    : Name->GetDriverName(Name, Language.data(), &Result);
      EXPECT_EQ(Status, C.Expected);
      if (C.Expected == EFI_SUCCESS) {
        ASSERT_NE(Result, nullptr);
        EXPECT_EQ(std::u16string(Result), u"Tessaro");
      }
    }
  }
}

TEST_F(ComponentNameTest, RefusedArgumentsAndControllerNames) {
  auto *Name = On<EFI_COMPONENT_NAME_PROTOCOL>(Image, gEfiComponentNameProtocolGuid);
  auto *Name2 = On<EFI_COMPONENT_NAME2_PROTOCOL>(Image, gEfiComponentName2ProtocolGuid);
  CHAR16 *Result = nullptr;
  char Eng[] = "eng";
  EXPECT_EQ(Name->GetDriverName(Name, nullptr, &Result), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Name->GetDriverName(Name, Eng, nullptr), EFI_INVALID_PARAMETER);

  host::NetworkController &Nic = AddController();
  ASSERT_EQ(Connect(Nic.Handle()), EFI_SUCCESS);
  EFI_HANDLE Child = CreateHttpChild(Nic.Handle());
  char En[] = "en";
  // Language and handles are all valid, so EFI_UNSUPPORTED means the driver offers no controller
  // names, neither for the controller nor for a child.
  EXPECT_EQ(Name->GetControllerName(Name, Nic.Handle(), nullptr, Eng, &Result), EFI_UNSUPPORTED);
  EXPECT_EQ(Name->GetControllerName(Name, Nic.Handle(), Child, Eng, &Result), EFI_UNSUPPORTED);
  EXPECT_EQ(Name2->GetControllerName(Name2, Nic.Handle(), Child, En, &Result), EFI_UNSUPPORTED);
}

}  // namespace
}  // namespace tessaro::test
