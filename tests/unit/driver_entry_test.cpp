// The image entry: what it needs from the platform, what it leaves behind
// when it fails, the late arrival of the HTTP utilities, and the
// driver-wide values across several boots in one process.

#include <gtest/gtest.h>

#include "driver/driver_binding.h"
#include "driver/driver_entry.h"
#include "host/http_utilities.h"
#include "support/deferred_call.h"
#include "support/http_driver_fixture.h"

namespace tessaro::test {
namespace {

class DriverEntryTest : public HttpDriverTest {
protected:
  DriverEntryTest() { LinkedDriverOnly = true; }
  // Takes the platform's deferred-call service away.
  void RemoveDeferredCalls() {
    std::vector<EFI_HANDLE> Handles = HandlesWith(gDeferredCallProtocolGuid);
    ASSERT_EQ(Handles.size(), 1u);
    void *Interface = firmware().protocols().Find(Handles[0], gDeferredCallProtocolGuid);
    ASSERT_EQ(firmware().protocols().Uninstall(Handles[0], gDeferredCallProtocolGuid, Interface), EFI_SUCCESS);
  }

  void ExpectNoDriverState() {
    EXPECT_EQ(gST, nullptr);
    EXPECT_EQ(gBS, nullptr);
    EXPECT_EQ(gRT, nullptr);
    EXPECT_EQ(gDeferredCall, nullptr);
    EXPECT_EQ(gHttpUtilities, nullptr);
    EXPECT_EQ(HttpIp4Binding.ImageHandle, nullptr);
    EXPECT_EQ(HttpIp4Binding.DriverBindingHandle, nullptr);
    EXPECT_EQ(HttpIp6Binding.ImageHandle, nullptr);
    EXPECT_EQ(HttpIp6Binding.DriverBindingHandle, nullptr);
  }
};

// Without the service no token could ever complete, so the driver refuses to
// load rather than publish bindings that would accept work it cannot finish.
TEST_F(DriverEntryTest, NoDeferredCallServiceFailsTheEntryCleanly) {
  RemoveDeferredCalls();
  size_t Events = firmware().events().Count();
  EXPECT_EQ(LoadDriver(), EFI_NOT_FOUND);
  EXPECT_TRUE(HandlesWith(gEfiDriverBindingProtocolGuid).empty());
  EXPECT_TRUE(HandlesWith(gEfiComponentNameProtocolGuid).empty());
  EXPECT_TRUE(firmware().LoadedImages().empty());
  EXPECT_EQ(firmware().events().Count(), Events);
  ExpectNoDriverState();
}

TEST_F(DriverEntryTest, EntryKeepsTablesAndServices) {
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  EXPECT_EQ(gST, ST);
  EXPECT_EQ(gBS, BS);
  EXPECT_EQ(gRT, RT);
  EXPECT_EQ(gDeferredCall, firmware().deferred_calls().Protocol());
  auto *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(
      firmware().protocols().Find(Image, gEfiLoadedImageProtocolGuid));
  ASSERT_NE(Loaded, nullptr);
  EXPECT_EQ(Loaded->Unload, UnloadDriverImage);
}

TEST_F(DriverEntryTest, UtilitiesPresentAtEntryAreTakenAtOnce) {
  ASSERT_EQ(host::InstallHttpUtilities(firmware()), EFI_SUCCESS);
  size_t Events = firmware().events().Count();
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  EXPECT_NE(gHttpUtilities, nullptr);
  EXPECT_EQ(gHttpUtilities, firmware().protocols().FindFirst(gEfiHttpUtilitiesProtocolGuid));
  EXPECT_EQ(firmware().events().Count(), Events) << "no registration is needed";
}

TEST_F(DriverEntryTest, UtilitiesInstalledAfterTheDriverAreFound) {
  size_t Events = firmware().events().Count();
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  EXPECT_EQ(gHttpUtilities, nullptr);
  EXPECT_EQ(firmware().events().Count(), Events + 1) << "the driver waits for the protocol";

  ASSERT_EQ(host::InstallHttpUtilities(firmware()), EFI_SUCCESS);
  EXPECT_EQ(gHttpUtilities, firmware().protocols().FindFirst(gEfiHttpUtilitiesProtocolGuid));
  EXPECT_EQ(firmware().events().Count(), Events) << "the registration ended with the arrival";
}

// An unload while the driver still waits ends the registration; a later
// arrival must not run code of the unloaded image.
TEST_F(DriverEntryTest, UnloadEndsAPendingUtilitiesRegistration) {
  size_t Events = firmware().events().Count();
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  ASSERT_EQ(UnloadDriver(), EFI_SUCCESS);
  EXPECT_EQ(firmware().events().Count(), Events);
  ASSERT_EQ(host::InstallHttpUtilities(firmware()), EFI_SUCCESS);
  ExpectNoDriverState();
}

// The IPv4 binding cannot be installed on an image handle that carries a
// driver binding already; the entry must then give back everything.
TEST_F(DriverEntryTest, FailedRegistrationLeavesTheImageAsItWas) {
  EFI_LOADED_IMAGE_PROTOCOL LoadedImage{};
  LoadedImage.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  LoadedImage.SystemTable = ST;
  EFI_DRIVER_BINDING_PROTOCOL Occupant{};
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(firmware().protocols().Install(&Handle, gEfiLoadedImageProtocolGuid, &LoadedImage), EFI_SUCCESS);
  ASSERT_EQ(firmware().protocols().Install(&Handle, gEfiDriverBindingProtocolGuid, &Occupant), EFI_SUCCESS);
  size_t Events = firmware().events().Count();

  EXPECT_TRUE(EFI_ERROR(TessaroDriverEntry(Handle, ST)));
  EXPECT_EQ(LoadedImage.Unload, nullptr);
  EXPECT_EQ(HandlesWith(gEfiDriverBindingProtocolGuid), std::vector<EFI_HANDLE>{Handle});
  EXPECT_TRUE(HandlesWith(gEfiComponentNameProtocolGuid).empty());
  EXPECT_EQ(firmware().events().Count(), Events);
  ExpectNoDriverState();

  EXPECT_EQ(firmware().protocols().Uninstall(Handle, gEfiDriverBindingProtocolGuid, &Occupant), EFI_SUCCESS);
  EXPECT_EQ(firmware().protocols().Uninstall(Handle, gEfiLoadedImageProtocolGuid, &LoadedImage), EFI_SUCCESS);
}

// Several boots in one process: each load sees only the firmware it was
// loaded into.
TEST_F(DriverEntryTest, EachBootStartsFromNothing) {
  for (int Boot = 0; Boot < 2; ++Boot) {
    SCOPED_TRACE(Boot);
    ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
    EXPECT_EQ(gBS, BS);
    host::NetworkController &Nic = AddController();
    ASSERT_EQ(Connect(Nic.Handle()), EFI_SUCCESS);
    EFI_HANDLE Child = CreateHttpChild(Nic.Handle());
    ASSERT_EQ(ConfigureChild(Child, Boot == 1), EFI_SUCCESS);
    ASSERT_EQ(UnloadDriver(), EFI_SUCCESS);
    ExpectNoDriverState();
    Controllers.clear();
    Reboot();
  }
}

}  // namespace
}  // namespace tessaro::test
