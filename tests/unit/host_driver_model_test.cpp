// ConnectController / DisconnectController through small test drivers: a
// bus driver that makes children, and a leaf driver that binds to them.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "efi/efi.h"
#include "host/firmware.h"
#include "support/firmware_fixture.h"

namespace tessaro::host {
namespace {

// Runs the firmware's connect, disconnect, uninstall and open services against scripted drivers
// and compares the callbacks they trigger with an expected list. AddDriver installs a TestDriver's
// binding on a new handle and registers it in Drivers(), where DriverSupported, DriverStart and
// DriverStop find it again from the binding pointer; each writes to the fixture's Log. BY_DRIVER
// opens mark a controller as managed and BY_CHILD_CONTROLLER opens tie children to it, so the
// callbacks must open and close in matching pairs. Tests clear Log between steps to look at one
// call alone, and TearDown disconnects controllers before it removes the drivers.
EFI_GUID BusProtocol = {0xB05B05B0, 0x0001, 0x0002, {1, 1, 1, 1, 1, 1, 1, 1}};
// Installed on children and never on what AddController makes, so a driver consuming it can bind
// to children alone.
EFI_GUID ChildProtocol = {0xC41DC41D, 0x0001, 0x0002, {2, 2, 2, 2, 2, 2, 2, 2}};

struct TestDriver {
  std::string Name;
  const EFI_GUID *Consumes;
  const EFI_GUID *Produces = nullptr; // installed on each child; null: no children
  int Children = 0;
  std::vector<std::string> *Log = nullptr;
  EFI_BOOT_SERVICES *Bs = nullptr;
  // Makes Stop report success without closing the BY_DRIVER open, so the controller still looks
  // managed.
  bool KeepOpenOnStop = false;
  // Any value but EFI_SUCCESS makes Stop return it at once, before a child or an open is touched.
  EFI_STATUS StopStatus = EFI_SUCCESS;
  EFI_DRIVER_BINDING_PROTOCOL Binding{};
  // Only its address matters: every child made by this driver carries the same interface pointer.
  int ChildInterface = 0;
  std::map<EFI_HANDLE, std::vector<EFI_HANDLE>> Made; // controller -> children
};

// The binding callbacks get only the binding pointer and no context, so this map leads back to the
// TestDriver. They look up with at(), which throws for an unregistered binding, so an entry must
// exist before a connect and last until the final disconnect.
std::map<EFI_DRIVER_BINDING_PROTOCOL *, TestDriver *> &Drivers() {
  static std::map<EFI_DRIVER_BINDING_PROTOCOL *, TestDriver *> Map;
  return Map;
}

// Tests support by opening the consumed protocol the way Start will. The open fails when the
// protocol is absent, already held by this driver or held by another, and that status goes back to
// the caller unchanged.
EFI_STATUS EFIAPI DriverSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                  EFI_DEVICE_PATH_PROTOCOL *) {
  TestDriver *D = Drivers().at(This);
  D->Log->push_back(D->Name + ".Supported");
  void *Interface = nullptr;
  EFI_STATUS Status =
      D->Bs->OpenProtocol(Controller, const_cast<EFI_GUID *>(D->Consumes), &Interface,
                          This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The trial open must be given back, or Start's own open of the same protocol would be refused
  // as already started.
  D->Bs->CloseProtocol(Controller, const_cast<EFI_GUID *>(D->Consumes), This->DriverBindingHandle,
                       Controller);
  return EFI_SUCCESS;
}

// Takes the controller with a BY_DRIVER open that stays in place until Stop, then makes its
// children. If the open fails nothing has been created, so there is nothing to undo.
EFI_STATUS EFIAPI DriverStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                              EFI_DEVICE_PATH_PROTOCOL *) {
  TestDriver *D = Drivers().at(This);
  D->Log->push_back(D->Name + ".Start");
  void *Interface = nullptr;
  EFI_GUID *Consumes = const_cast<EFI_GUID *>(D->Consumes);
  EFI_STATUS Status =
      D->Bs->OpenProtocol(Controller, Consumes, &Interface, This->DriverBindingHandle, Controller,
                          EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (int I = 0; I < D->Children; ++I) {
    EFI_HANDLE Child = nullptr;
    D->Bs->InstallProtocolInterface(&Child, const_cast<EFI_GUID *>(D->Produces),
                                    EFI_NATIVE_INTERFACE, &D->ChildInterface);
    // In the UEFI driver model this open is what makes the new handle a child of the controller,
    // so that a disconnect can hand it to Stop.
    D->Bs->OpenProtocol(Controller, Consumes, &Interface, This->DriverBindingHandle, Child,
                        EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    D->Made[Controller].push_back(Child);
  }
  return EFI_SUCCESS;
}

// Serves both forms of Stop. With a child count it releases just the children in the buffer and
// keeps the controller; with zero it gives up the controller. A bus with two children thus logs
// Stop(2) and then Stop(0).
EFI_STATUS EFIAPI DriverStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                             UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) {
  TestDriver *D = Drivers().at(This);
  D->Log->push_back(D->Name + ".Stop(" + std::to_string(NumberOfChildren) + ")");
  if (D->StopStatus != EFI_SUCCESS) {
    return D->StopStatus;
  }
  EFI_GUID *Consumes = const_cast<EFI_GUID *>(D->Consumes);
  if (NumberOfChildren == 0) {
    if (!D->KeepOpenOnStop) {
      D->Bs->CloseProtocol(Controller, Consumes, This->DriverBindingHandle, Controller);
    }
    return EFI_SUCCESS;
  }
  for (UINTN I = 0; I < NumberOfChildren; ++I) {
    EFI_HANDLE Child = ChildHandleBuffer[I];
    // The child's open is closed before its protocol goes. Uninstalling the last protocol destroys
    // the handle and may first stop another driver bound to it, as the recursive test shows with
    // leaf.Stop(0) logged after bus.Stop(1) and before bus.Stop(0).
    D->Bs->CloseProtocol(Controller, Consumes, This->DriverBindingHandle, Child);
    D->Bs->UninstallProtocolInterface(Child, const_cast<EFI_GUID *>(D->Produces),
                                      &D->ChildInterface);
    std::erase(D->Made[Controller], Child);
  }
  return EFI_SUCCESS;
}

class HostDriverModelTest : public FirmwareTest {
protected:
  // The driver lives behind a unique_ptr because its Binding address serves as installed interface
  // and map key; growing Owned does not move it, so returned references stay valid too.
  TestDriver &AddDriver(std::string Name, const EFI_GUID *Consumes, UINT32 Version,
                        const EFI_GUID *Produces = nullptr, int Children = 0) {
    auto D = std::make_unique<TestDriver>();
    D->Name = std::move(Name);
    D->Consumes = Consumes;
    D->Produces = Produces;
    D->Children = Children;
    D->Log = &Log;
    D->Bs = BS;
    D->Binding = {DriverSupported, DriverStart, DriverStop, Version, nullptr, nullptr};
    EFI_HANDLE Image = nullptr;
    EXPECT_EQ(BS->InstallProtocolInterface(&Image, &gEfiDriverBindingProtocolGuid,
                                           EFI_NATIVE_INTERFACE, &D->Binding),
              EFI_SUCCESS);
    // The handle exists only after the install, so both fields are filled in afterwards. One
    // handle stands for image and binding alike, which lets tests use either field.
    D->Binding.ImageHandle = Image;
    D->Binding.DriverBindingHandle = Image;
    Drivers()[&D->Binding] = D.get();
    Owned.push_back(std::move(D));
    return *Owned.back();
  }
  EFI_HANDLE AddController() {
    EFI_HANDLE Controller = nullptr;
    EXPECT_EQ(BS->InstallProtocolInterface(&Controller, &BusProtocol, EFI_NATIVE_INTERFACE,
                                           &BusInterface),
              EFI_SUCCESS);
    Controllers.push_back(Controller);
    return Controller;
  }
  // Controllers go first, while the bindings are still installed and registered, because a
  // disconnect calls Stop. The IsHandle check passes over controllers a test has already
  // uninstalled.
  void TearDown() override {
    for (EFI_HANDLE Controller : Controllers) {
      if (firmware().protocols().IsHandle(Controller)) {
        BS->DisconnectController(Controller, nullptr, nullptr);
        BS->UninstallProtocolInterface(Controller, &BusProtocol, &BusInterface);
      }
    }
    for (auto &D : Owned) {
      BS->UninstallProtocolInterface(D->Binding.DriverBindingHandle, &gEfiDriverBindingProtocolGuid,
                                     &D->Binding);
      Drivers().erase(&D->Binding);
    }
    FirmwareTest::TearDown();
  }

  std::vector<std::string> Log;
  std::vector<std::unique_ptr<TestDriver>> Owned;
  std::vector<EFI_HANDLE> Controllers;
  int BusInterface = 0;
};

using Strings = std::vector<std::string>;

TEST_F(HostDriverModelTest, ConnectStartsTheDriverThatSupportsTheController) {
  TestDriver &Bus = AddDriver("bus", &BusProtocol, 0x10, &ChildProtocol, 1);
  EFI_HANDLE Controller = AddController();
  EXPECT_EQ(BS->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Log, (Strings{"bus.Supported", "bus.Start"}));
  EXPECT_EQ(firmware().protocols().DriversManaging(Controller),
            std::vector<EFI_HANDLE>{Bus.Binding.ImageHandle});
  ASSERT_EQ(firmware().protocols().ChildrenOf(Controller).size(), 1u);
  EXPECT_TRUE(firmware().protocols().HasProtocol(firmware().protocols().ChildrenOf(Controller)[0],
                                                 ChildProtocol));
  // Connected already: Supported fails (ALREADY_STARTED), nothing new starts.
  Log.clear();
  EXPECT_EQ(BS->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  EXPECT_EQ(Log, Strings{"bus.Supported"});
}

TEST_F(HostDriverModelTest, ConnectWithoutASupportingDriverIsNotFound) {
  AddDriver("leaf", &ChildProtocol, 0x10);
  EFI_HANDLE Controller = AddController();
  EXPECT_EQ(BS->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  int NotAHandle = 0;
  EXPECT_EQ(BS->ConnectController(&NotAHandle, nullptr, nullptr, FALSE), EFI_INVALID_PARAMETER);
}

TEST_F(HostDriverModelTest, DisconnectStopsTheChildrenFirstThenTheDriver) {
  AddDriver("bus", &BusProtocol, 0x10, &ChildProtocol, 2);
  EFI_HANDLE Controller = AddController();
  ASSERT_EQ(BS->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  // Kept from before the disconnect, since afterwards the controller has no children to list.
  std::vector<EFI_HANDLE> Children = firmware().protocols().ChildrenOf(Controller);
  Log.clear();
  EXPECT_EQ(BS->DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Log, (Strings{"bus.Stop(2)", "bus.Stop(0)"}));
  EXPECT_TRUE(firmware().protocols().DriversManaging(Controller).empty());
  for (EFI_HANDLE Child : Children) {
    EXPECT_FALSE(firmware().protocols().IsHandle(Child));
  }
  Log.clear();
  EXPECT_EQ(BS->DisconnectController(Controller, nullptr, nullptr),
            EFI_SUCCESS); // nobody left to stop
  EXPECT_TRUE(Log.empty());
}

TEST_F(HostDriverModelTest, DisconnectOfOneChildStopsTheDriverOnlyWithItsLastChild) {
  TestDriver &Bus = AddDriver("bus", &BusProtocol, 0x10, &ChildProtocol, 2);
  EFI_HANDLE Controller = AddController();
  ASSERT_EQ(BS->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  std::vector<EFI_HANDLE> Children = firmware().protocols().ChildrenOf(Controller);
  EFI_HANDLE Image = Bus.Binding.DriverBindingHandle;
  Log.clear();
  EXPECT_EQ(BS->DisconnectController(Controller, Image, Children[0]), EFI_SUCCESS);
  EXPECT_EQ(Log, Strings{"bus.Stop(1)"});
  EXPECT_EQ(BS->DisconnectController(Controller, Image, Children[1]), EFI_SUCCESS);
  // The first child leaves one behind, so the bus stays. Removing the second leaves none, and
  // Stop(0) follows in the same call.
  EXPECT_EQ(Log, (Strings{"bus.Stop(1)", "bus.Stop(1)", "bus.Stop(0)"}));

  EXPECT_EQ(BS->DisconnectController(Controller, nullptr, Image),
            EFI_SUCCESS); // not managing: nothing to do
  EXPECT_EQ(BS->DisconnectController(nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(HostDriverModelTest, DisconnectNamingAnotherDriversChildStopsNothing) {
  AddDriver("bus", &BusProtocol, 0x10, &ChildProtocol, 1);
  EFI_HANDLE Controller = AddController();
  ASSERT_EQ(BS->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  // A real handle but not a child of Controller, so the bus, which does manage Controller, has
  // nothing to stop for it.
  EFI_HANDLE Stranger = AddController();
  Log.clear();
  EXPECT_EQ(BS->DisconnectController(Controller, nullptr, Stranger), EFI_NOT_FOUND);
  EXPECT_TRUE(Log.empty());
}

TEST_F(HostDriverModelTest, RecursiveConnectReachesTheChildren) {
  AddDriver("bus", &BusProtocol, 0x10, &ChildProtocol, 1);
  AddDriver("leaf", &ChildProtocol, 0x10);
  EFI_HANDLE Controller = AddController();
  ASSERT_EQ(BS->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(std::count(Log.begin(), Log.end(), "leaf.Start"), 0);
  ASSERT_EQ(BS->DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);

  Log.clear();
  ASSERT_EQ(BS->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  // After each start the search begins again with the drivers not started.
  EXPECT_EQ(Log, (Strings{"bus.Supported", "bus.Start", "leaf.Supported", // the controller
                          "bus.Supported", "leaf.Supported", "leaf.Start",
                          "bus.Supported"})); // its child
  EFI_HANDLE Child = firmware().protocols().ChildrenOf(Controller)[0];
  EXPECT_EQ(firmware().protocols().DriversManaging(Child).size(), 1u);

  // Stopping the bus destroys the child, which first stops the leaf on it.
  Log.clear();
  EXPECT_EQ(BS->DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Log, (Strings{"bus.Stop(1)", "leaf.Stop(0)", "bus.Stop(0)"}));
}

TEST_F(HostDriverModelTest, DriversAreOfferedTheControllerByVersionUnlessTheCallerNamesThem) {
  TestDriver &Older = AddDriver("older", &BusProtocol, 0x1);
  AddDriver("newer", &BusProtocol, 0x2);
  EFI_HANDLE Controller = AddController();
  ASSERT_EQ(BS->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  // Version 0x2 beats 0x1 although it was added second. Once newer holds the protocol, older is
  // still asked but its trial open fails.
  EXPECT_EQ(Log, (Strings{"newer.Supported", "newer.Start", "older.Supported"}));
  ASSERT_EQ(BS->DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);

  Log.clear();
  // The list ends with a null handle. Drivers named in it go first, and the rest still follow.
  EFI_HANDLE First[] = {Older.Binding.ImageHandle, nullptr};
  ASSERT_EQ(BS->ConnectController(Controller, First, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Log, (Strings{"older.Supported", "older.Start", "newer.Supported"}));
}

TEST_F(HostDriverModelTest, UninstallingTheControllerProtocolStopsItsDriverFirst) {
  AddDriver("bus", &BusProtocol, 0x10, &ChildProtocol, 1);
  EFI_HANDLE Controller = AddController();
  ASSERT_EQ(BS->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  Log.clear();
  EXPECT_EQ(BS->UninstallProtocolInterface(Controller, &BusProtocol, &BusInterface), EFI_SUCCESS);
  EXPECT_EQ(Log, (Strings{"bus.Stop(1)", "bus.Stop(0)"}));
  EXPECT_FALSE(firmware().protocols().IsHandle(Controller));
}

TEST_F(HostDriverModelTest, UninstallFailsAndReconnectsWhenTheDriverCannotStop) {
  TestDriver &Bus = AddDriver("bus", &BusProtocol, 0x10);
  EFI_HANDLE Controller = AddController();
  ASSERT_EQ(BS->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  Bus.StopStatus = EFI_DEVICE_ERROR;
  Log.clear();
  EXPECT_EQ(BS->UninstallProtocolInterface(Controller, &BusProtocol, &BusInterface),
            EFI_ACCESS_DENIED);
  // Stop failed before closing, so the bus still holds its open; the reconnect's Supported is
  // refused for that reason and no Start follows.
  EXPECT_EQ(Log, (Strings{"bus.Stop(0)", "bus.Supported"})); // then the reconnect attempt
  EXPECT_TRUE(firmware().protocols().HasProtocol(Controller, BusProtocol));
  // TearDown disconnects this controller again and needs a Stop that works.
  Bus.StopStatus = EFI_SUCCESS;
}

TEST_F(HostDriverModelTest, AStopThatKeepsItsOpenFailsTheUninstallInsteadOfLoopingForever) {
  TestDriver &Bus = AddDriver("bus", &BusProtocol, 0x10);
  EFI_HANDLE Controller = AddController();
  ASSERT_EQ(BS->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  Bus.KeepOpenOnStop = true;
  EXPECT_EQ(BS->UninstallProtocolInterface(Controller, &BusProtocol, &BusInterface),
            EFI_ACCESS_DENIED);
  // One Stop and no more: a success that leaves the open in place is recorded as a fault and not
  // retried.
  EXPECT_EQ(std::count(Log.begin(), Log.end(), "bus.Stop(0)"), 1);
  ASSERT_EQ(firmware().Faults().size(), 1u);
  firmware().ClearFaults();
  Bus.KeepOpenOnStop = false;
}

TEST_F(HostDriverModelTest, AnExclusiveOpenDisconnectsTheDriverHoldingTheProtocol) {
  AddDriver("bus", &BusProtocol, 0x10, &ChildProtocol, 1);
  EFI_HANDLE Controller = AddController();
  ASSERT_EQ(BS->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EFI_HANDLE Agent = AddController(); // any handle can be an agent
  Log.clear();
  void *Interface = nullptr;
  EXPECT_EQ(BS->OpenProtocol(Controller, &BusProtocol, &Interface, Agent, nullptr,
                             EFI_OPEN_PROTOCOL_EXCLUSIVE),
            EFI_SUCCESS);
  EXPECT_EQ(Interface, &BusInterface);
  EXPECT_EQ(Log, (Strings{"bus.Stop(1)", "bus.Stop(0)"}));
  // While it is held exclusively, no driver gets it.
  Log.clear();
  EXPECT_EQ(BS->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  // The close names the same agent and null controller as the open. After it the bus can be
  // connected again.
  EXPECT_EQ(BS->CloseProtocol(Controller, &BusProtocol, Agent, nullptr), EFI_SUCCESS);
  EXPECT_EQ(BS->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
}

TEST_F(HostDriverModelTest, ConnectAndDisconnectAboveTplCallbackAreFaults) {
  AddDriver("bus", &BusProtocol, 0x10);
  EFI_HANDLE Controller = AddController();
  EFI_TPL Old = BS->RaiseTPL(TPL_NOTIFY);
  BS->ConnectController(Controller, nullptr, nullptr, FALSE);
  BS->DisconnectController(Controller, nullptr, nullptr);
  BS->RestoreTPL(Old);
  // One fault for the connect and one for the disconnect.
  EXPECT_EQ(firmware().Faults().size(), 2u);
  firmware().ClearFaults();
}

} // namespace
} // namespace tessaro::host
