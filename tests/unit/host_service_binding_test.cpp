// The service-binding helper of host components: children made and
// destroyed through the EFIAPI protocol, and DestroyChild stopping the
// drivers that hold a child's protocol first, as UEFI requires.

#include <gtest/gtest.h>

#include <vector>

#include "efi/efi.h"
#include "host/firmware.h"
#include "host/service_binding.h"
#include "support/firmware_fixture.h"

namespace tessaro::host {
namespace {

// ServiceGuid names the binding protocol under test, but some tests also install it with a plain
// int as the interface, just to bring an unrelated handle into being. ChildGuid is the protocol
// that the create callback puts on a child.
EFI_GUID ServiceGuid = {0x5EB15EB1, 0x0001, 0x0002, {3, 3, 3, 3, 3, 3, 3, 3}};
EFI_GUID ChildGuid = {0xC1D0C1D0, 0x0001, 0x0002, {3, 3, 3, 3, 3, 3, 3, 3}};

// The firmware publishes the address of Interface, while the address of the whole struct travels
// as the child's context. The two pointers are checked separately.
struct ChildState {
  int Interface = 7;
};

class HostServiceBindingTest : public FirmwareTest {
protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    // Both callbacks capture the fixture by this, so the service must not outlive the fixture.
    Service = std::make_unique<ServiceBinding>(
        firmware(), ServiceGuid,
        [this](std::vector<ProtocolInterface> &Protocols, void **Context) {
          // The failure is taken before anything is allocated or pushed, so this path has nothing
          // to free.
          if (FailCreate) {
            return EFI_OUT_OF_RESOURCES;
          }
          auto *State = new ChildState;
          // The published pointer reaches into the heap object, which therefore has to live until
          // the destroy callback deletes it.
          Protocols.push_back({&ChildGuid, &State->Interface});
          *Context = State;
          return EFI_SUCCESS;
        },
        [this](void *Context) {
          // Counting the calls lets a test tell one deletion from none or two.
          ++Destroyed;
          delete static_cast<ChildState *>(Context);
        });
    // ServiceHandle starts as null and is filled in by Install; the next lookup depends on it. A
    // fatal failure here makes the framework skip the test body.
    ASSERT_EQ(Service->Install(&ServiceHandle), EFI_SUCCESS);
    ASSERT_EQ(BS->HandleProtocol(ServiceHandle, &ServiceGuid, reinterpret_cast<void **>(&Binding)),
              EFI_SUCCESS);
  }
  void TearDown() override {
    // The service goes before the firmware it was built on, because its destruction still takes
    // children and its own handle out of the protocol database. After a test that already reset
    // it, this does nothing.
    Service.reset();
    FirmwareTest::TearDown();
  }

  std::unique_ptr<ServiceBinding> Service;
  EFI_HANDLE ServiceHandle = nullptr;
  // Borrowed from Service, so it must not be used once Service has been reset.
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  bool FailCreate = false;
  int Destroyed = 0;
};

TEST_F(HostServiceBindingTest, ChildrenAreMadeAndDestroyedThroughTheProtocol) {
  EFI_HANDLE Child = nullptr;
  ASSERT_EQ(Binding->CreateChild(Binding, &Child), EFI_SUCCESS);
  ASSERT_NE(Child, nullptr);
  // ChildContext hands back the pointer that the create callback stored in *Context, which ties
  // the handle to this ChildState.
  auto *State = static_cast<ChildState *>(Service->ChildContext(Child));
  ASSERT_NE(State, nullptr);
  EXPECT_EQ(firmware().protocols().Find(Child, ChildGuid), &State->Interface);
  EXPECT_EQ(Service->Children(), std::vector<EFI_HANDLE>{Child});

  EXPECT_EQ(Binding->DestroyChild(Binding, Child), EFI_SUCCESS);
  EXPECT_EQ(Destroyed, 1);
  EXPECT_FALSE(firmware().protocols().IsHandle(Child));
  // The handle has just vanished, so a second destroy reports a handle that is not a child. A null
  // handle is a different error, checked next.
  EXPECT_EQ(Binding->DestroyChild(Binding, Child), EFI_UNSUPPORTED);
  EXPECT_EQ(Binding->DestroyChild(Binding, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Binding->CreateChild(Binding, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(HostServiceBindingTest, AChildMayJoinAnExistingHandle) {
  EFI_HANDLE Existing = nullptr;
  int Other = 0;
  ASSERT_EQ(BS->InstallProtocolInterface(&Existing, &ServiceGuid, EFI_NATIVE_INTERFACE, &Other),
            EFI_SUCCESS);
  // CreateChild reads the handle as input too: null asks for a new one, while a handle already in
  // the database receives the child's protocol.
  EFI_HANDLE Child = Existing;
  ASSERT_EQ(Binding->CreateChild(Binding, &Child), EFI_SUCCESS);
  EXPECT_EQ(Child, Existing);
  EXPECT_EQ(Binding->DestroyChild(Binding, Child), EFI_SUCCESS);
  // A UEFI handle lives as long as it carries at least one protocol. Other is still installed
  // here, so only the child's part is gone.
  EXPECT_TRUE(firmware().protocols().IsHandle(Existing));
  BS->UninstallProtocolInterface(Existing, &ServiceGuid, &Other);
}

TEST_F(HostServiceBindingTest, AFailedCreateLeavesNothingBehind) {
  FailCreate = true;
  // Taken after SetUp, so the service's own handle is already in the count.
  size_t Handles = firmware().protocols().Handles().size();
  EFI_HANDLE Child = nullptr;
  EXPECT_EQ(Binding->CreateChild(Binding, &Child), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Child, nullptr);
  EXPECT_EQ(firmware().protocols().Handles().size(), Handles);
}

TEST_F(HostServiceBindingTest, ForeignInterfacesAreRefused) {
  // The copy carries the same function pointers and differs only in its address, so its contents
  // alone cannot be what identifies a service.
  EFI_SERVICE_BINDING_PROTOCOL Fake = *Binding;
  EFI_HANDLE Child = nullptr;
  EXPECT_EQ(Binding->CreateChild(&Fake, &Child), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ServiceBinding::FromProtocol(&Fake), nullptr);
  EXPECT_EQ(ServiceBinding::FromProtocol(Binding), Service.get());
}

// A driver that holds the child's protocol BY_DRIVER and destroys the same
// child again from its Stop, as network drivers do.
struct Holder {
  // Must stay the first member: HolderStop casts the protocol pointer straight back to a Holder.
  EFI_DRIVER_BINDING_PROTOCOL Binding;
  EFI_BOOT_SERVICES *Bs;
  EFI_SERVICE_BINDING_PROTOCOL *Service;
  int Stops = 0;
  // Starts as an error, so a Stop that never ran cannot pass for a successful inner destroy.
  EFI_STATUS ReentrantDestroy = EFI_NOT_READY;
};

// Supported and Start both decline, since the test opens the child's protocol by hand instead of
// connecting the driver. Stop is the entry point that matters.
EFI_STATUS EFIAPI HolderSupported(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE,
                                  EFI_DEVICE_PATH_PROTOCOL *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI HolderStart(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE,
                              EFI_DEVICE_PATH_PROTOCOL *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI HolderStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN,
                             EFI_HANDLE *) {
  auto *H = reinterpret_cast<Holder *>(This);
  ++H->Stops;
  // The agent and controller must be the pair used in OpenProtocol, or the BY_DRIVER open would
  // not be found and would still hold the child.
  H->Bs->CloseProtocol(Controller, &ChildGuid, This->DriverBindingHandle, Controller);
  // This runs while the outer DestroyChild is still on the stack.
  H->ReentrantDestroy = H->Service->DestroyChild(H->Service, Controller);
  return EFI_SUCCESS;
}

TEST_F(HostServiceBindingTest, DestroyChildStopsTheDriverHoldingTheChildFirst) {
  EFI_HANDLE Child = nullptr;
  ASSERT_EQ(Binding->CreateChild(Binding, &Child), EFI_SUCCESS);
  Holder H{{HolderSupported, HolderStart, HolderStop, 1, nullptr, nullptr}, BS, Binding};
  EFI_HANDLE DriverHandle = nullptr;
  ASSERT_EQ(BS->InstallProtocolInterface(&DriverHandle, &gEfiDriverBindingProtocolGuid,
                                         EFI_NATIVE_INTERFACE, &H.Binding),
            EFI_SUCCESS);
  // The handle exists only after the install above, so the fields are filled in now. HolderStop
  // needs DriverBindingHandle as its agent when it closes the protocol.
  H.Binding.ImageHandle = H.Binding.DriverBindingHandle = DriverHandle;
  void *Interface = nullptr;
  ASSERT_EQ(BS->OpenProtocol(Child, &ChildGuid, &Interface, DriverHandle, Child,
                             EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);

  EXPECT_EQ(Binding->DestroyChild(Binding, Child), EFI_SUCCESS);
  EXPECT_EQ(H.Stops, 1);
  EXPECT_EQ(H.ReentrantDestroy, EFI_SUCCESS); // the re-entry is harmless
  // Two destroy calls overlapped, yet the context may be deleted only once.
  EXPECT_EQ(Destroyed, 1);
  EXPECT_FALSE(firmware().protocols().IsHandle(Child));
  BS->UninstallProtocolInterface(DriverHandle, &gEfiDriverBindingProtocolGuid, &H.Binding);
}

TEST_F(HostServiceBindingTest, AChildStillInUseIsNotDestroyed) {
  EFI_HANDLE Child = nullptr;
  ASSERT_EQ(Binding->CreateChild(Binding, &Child), EFI_SUCCESS);
  EFI_HANDLE User = nullptr;
  int Tag = 0;
  // User and Grandchild only have to be valid handles; the protocol on them is filler.
  BS->InstallProtocolInterface(&User, &ServiceGuid, EFI_NATIVE_INTERFACE, &Tag);
  EFI_HANDLE Grandchild = nullptr;
  BS->InstallProtocolInterface(&Grandchild, &ServiceGuid, EFI_NATIVE_INTERFACE, &Tag);
  void *Interface = nullptr;
  // User carries no driver binding, so there is no Stop that could give up this open. It stays
  // until CloseProtocol is called below.
  ASSERT_EQ(BS->OpenProtocol(Child, &ChildGuid, &Interface, User, Grandchild,
                             EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
            EFI_SUCCESS);
  EXPECT_EQ(Binding->DestroyChild(Binding, Child), EFI_ACCESS_DENIED);
  // The refusal has to come before the context is deleted, since the user may still be reading the
  // interface.
  EXPECT_EQ(Destroyed, 0);
  EXPECT_TRUE(firmware().protocols().HasProtocol(Child, ChildGuid));
  BS->CloseProtocol(Child, &ChildGuid, User, Grandchild);
  EXPECT_EQ(Binding->DestroyChild(Binding, Child), EFI_SUCCESS);
  BS->UninstallProtocolInterface(User, &ServiceGuid, &Tag);
  BS->UninstallProtocolInterface(Grandchild, &ServiceGuid, &Tag);
}

TEST_F(HostServiceBindingTest, DestroyingTheServiceDestroysItsChildren) {
  EFI_HANDLE Child = nullptr;
  ASSERT_EQ(Binding->CreateChild(Binding, &Child), EFI_SUCCESS);
  // Binding dangles from here on, so the remaining checks go through the firmware alone.
  Service.reset();
  EXPECT_EQ(Destroyed, 1);
  EXPECT_FALSE(firmware().protocols().IsHandle(Child));
  EXPECT_FALSE(firmware().protocols().IsHandle(ServiceHandle));
}

} // namespace
} // namespace tessaro::host
