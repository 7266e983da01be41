// The firmware as a whole: tables, image loading, consoles, PCDs, the
// members the host does not provide, and booting more than once.

#include <gtest/gtest.h>

#include "efi/efi.h"
#include "host/firmware.h"
#include "host/text.h"
#include "support/base.h"
#include "support/firmware_fixture.h"

namespace tessaro::host {
namespace {

// Drives the emulated firmware through its UEFI tables (BS, RT, ST) and compares the outcome with
// what the host-side accessors of firmware() report. The image tests share one ImageProbe per
// test, which the entry and unload callbacks reach through gProbe because the UEFI signatures
// carry no context, so its settings must be made before LoadImage runs the entry. Tests that
// provoke a fault on purpose count it and then call ClearFaults. The report tests build their own
// Firmware instead of using the fixture, so that they control when it shuts down.
class HostFirmwareTest : public FirmwareTest {};

TEST_F(HostFirmwareTest, TablesAreLinkedAndDriverGlobalsPointAtThem) {
  EXPECT_EQ(gST, ST);
  EXPECT_EQ(gBS, BS);
  EXPECT_EQ(gRT, RT);
  // Code that is handed just the system table must reach the same service tables as code that uses
  // the globals.
  EXPECT_EQ(ST->BootServices, BS);
  EXPECT_EQ(ST->RuntimeServices, RT);
  EXPECT_EQ(Firmware::Current(), &firmware());
  EXPECT_EQ(BS->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
  EXPECT_EQ(RT->Hdr.Signature, EFI_RUNTIME_SERVICES_SIGNATURE);
  EXPECT_EQ(ST->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
}

// The count must be exactly the 40 bytes asked for, so the pool may not add padding or bookkeeping
// of its own to LiveBytes.
TEST_F(HostFirmwareTest, DriverPoolHelpersGoThroughTheTrackedPool) {
  void *Buffer = AllocateZeroPoolBytes(40);
  ASSERT_NE(Buffer, nullptr);
  EXPECT_TRUE(pool().Owns(Buffer));
  EXPECT_EQ(pool().LiveBytes(), 40u);
  FreePoolBytes(Buffer);
  EXPECT_EQ(pool().LiveCount(), 0u);
}

// Comparing pointers, not just statuses, shows that a driver locates the very object the host side
// controls; a PCD set through firmware().pcd() is therefore the one a driver reads.
TEST_F(HostFirmwareTest, PlatformServicesAreInstalled) {
  void *Interface = nullptr;
  EXPECT_EQ(BS->LocateProtocol(&gDeferredCallProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, firmware().deferred_calls().Protocol());
  EXPECT_EQ(BS->LocateProtocol(&gEfiPcdProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, firmware().pcd().Protocol());
}

} // namespace
} // namespace tessaro::host

namespace tessaro::host {
namespace {

// ---- images ----

struct ImageProbe {
  // Keeps the handle the entry was given, which a test still needs after a failed load has nulled
  // the caller's own variable.
  EFI_HANDLE Seen = nullptr;
  // Stored by the entry for ProbeUnload, whose signature has no system table parameter.
  EFI_SYSTEM_TABLE *Table = nullptr;
  // An error here makes the entry, and with it the load, fail.
  EFI_STATUS EntryStatus = EFI_SUCCESS;
  bool HookUnload = true;
  // Matters only together with an error in EntryStatus: the failing entry then leaves its marker
  // protocol on the handle.
  bool LeaveProtocol = false;
  UINT32 LeaveOpen = 0; // attributes of an open of ConOut the image never closes
  int Unloads = 0;
  // Only the address is used, as the marker's interface pointer; install and uninstall must pass
  // the same one.
  int Marker = 0;
};
// The callbacks dereference this unchecked, so they may run only between HostImageTest's SetUp and
// TearDown.
ImageProbe *gProbe = nullptr;
EFI_GUID MarkerGuid = {0x3A3A3A3A, 0x0001, 0x0002, {4, 4, 4, 4, 4, 4, 4, 4}};

// Takes the marker off the handle before returning, because a handle disappears only when its last
// protocol has gone.
EFI_STATUS EFIAPI ProbeUnload(EFI_HANDLE ImageHandle) {
  ++gProbe->Unloads;
  gProbe->Table->BootServices->UninstallProtocolInterface(ImageHandle, &MarkerGuid,
                                                          &gProbe->Marker);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ProbeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gProbe->Seen = ImageHandle;
  gProbe->Table = SystemTable;
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  // The loaded image protocol must already be on the handle when the entry runs, or there would be
  // nowhere to hook the unload function.
  SystemTable->BootServices->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid,
                                            reinterpret_cast<void **>(&Image));
  if (gProbe->HookUnload) {
    Image->Unload = ProbeUnload;
  }
  if (gProbe->LeaveOpen != 0) {
    void *ConOut = nullptr;
    // The image is named as both agent and controller, and no close follows, so the open record is
    // still there when the image is unloaded.
    SystemTable->BootServices->OpenProtocol(SystemTable->ConsoleOutHandle,
                                            &gEfiSimpleTextOutProtocolGuid, &ConOut, ImageHandle,
                                            ImageHandle, gProbe->LeaveOpen);
  }
  // The handle is not null, so the marker joins the image's own handle instead of creating a new
  // one.
  SystemTable->BootServices->InstallProtocolInterface(&ImageHandle, &MarkerGuid,
                                                      EFI_NATIVE_INTERFACE, &gProbe->Marker);
  // A well-behaved entry undoes its installs before it returns an error, since its unload function
  // is not a substitute for that.
  if (EFI_ERROR(gProbe->EntryStatus) && !gProbe->LeaveProtocol) {
    SystemTable->BootServices->UninstallProtocolInterface(ImageHandle, &MarkerGuid,
                                                          &gProbe->Marker);
  }
  return gProbe->EntryStatus;
}

class HostImageTest : public FirmwareTest {
protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    gProbe = &Probe;
  }
  void TearDown() override {
    gProbe = nullptr;
    FirmwareTest::TearDown();
  }
  ImageProbe Probe;
};

TEST_F(HostImageTest, LoadCallsTheEntryWithAnImageHandleAndUnloadRemovesIt) {
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(firmware().LoadImage(ProbeEntry, &Image), EFI_SUCCESS);
  EXPECT_EQ(Image, Probe.Seen);
  EXPECT_EQ(Probe.Table, ST);
  auto *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(
      firmware().protocols().Find(Image, gEfiLoadedImageProtocolGuid));
  ASSERT_NE(Loaded, nullptr);
  EXPECT_EQ(Loaded->ParentHandle, firmware().CoreImageHandle());
  EXPECT_EQ(Loaded->SystemTable, ST);
  EXPECT_EQ(firmware().LoadedImages(), std::vector<EFI_HANDLE>{Image});

  EXPECT_EQ(BS->UnloadImage(Image), EFI_SUCCESS);
  EXPECT_EQ(Probe.Unloads, 1);
  EXPECT_FALSE(firmware().protocols().IsHandle(Image));
  EXPECT_TRUE(firmware().LoadedImages().empty());
  // The handle died with the first unload, so it now fails as a bad argument.
  EXPECT_EQ(BS->UnloadImage(Image), EFI_INVALID_PARAMETER);
}

// An open with GET_PROTOCOL needs no matching close, while one with BY_DRIVER does. Unloading
// succeeds and removes the record in both cases; only the fault count differs, 0 for the first and
// 1 for the second.
TEST_F(HostImageTest, OnlyOpensThatNeedClosingAreFaultsAtUnload) {
  struct Case {
    UINT32 Attributes;
    bool Fault;
  };
  for (Case C :
       {Case{EFI_OPEN_PROTOCOL_GET_PROTOCOL, false}, Case{EFI_OPEN_PROTOCOL_BY_DRIVER, true}}) {
    SCOPED_TRACE(C.Attributes);
    Probe.LeaveOpen = C.Attributes;
    EFI_HANDLE Image = nullptr;
    ASSERT_EQ(firmware().LoadImage(ProbeEntry, &Image), EFI_SUCCESS);
    EXPECT_EQ(BS->UnloadImage(Image), EFI_SUCCESS);
    EXPECT_EQ(firmware().Faults().size(), C.Fault ? 1u : 0u);
    EXPECT_TRUE(firmware()
                    .protocols()
                    .OpenRecords(ST->ConsoleOutHandle, gEfiSimpleTextOutProtocolGuid)
                    .empty());
    // Each case counts from zero, whatever the order of the list.
    firmware().ClearFaults();
  }
}

TEST_F(HostImageTest, AFailingEntryLosesItsImageHandle) {
  Probe.EntryStatus = EFI_NOT_FOUND;
  // Starts as a non-null value, its own address, so that the null below proves LoadImage cleared
  // it.
  EFI_HANDLE Image = &Image;
  EXPECT_EQ(firmware().LoadImage(ProbeEntry, &Image), EFI_NOT_FOUND);
  EXPECT_EQ(Image, nullptr);
  EXPECT_FALSE(firmware().protocols().IsHandle(Probe.Seen));
  EXPECT_TRUE(firmware().Faults().empty());
}

TEST_F(HostImageTest, AFailingEntryThatLeavesProtocolsBehindIsAFault) {
  Probe.EntryStatus = EFI_OUT_OF_RESOURCES;
  Probe.LeaveProtocol = true;
  EFI_HANDLE Image = nullptr;
  EXPECT_EQ(firmware().LoadImage(ProbeEntry, &Image), EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(firmware().Faults().size(), 1u);
  // The fault text must name the protocol left behind, recognised here by the first field of
  // MarkerGuid.
  EXPECT_NE(firmware().Faults()[0].find("3A3A3A3A"), std::string::npos) << firmware().Faults()[0];
  firmware().ClearFaults();
  // Removes the leftover marker by hand, using the handle the entry recorded.
  BS->UninstallProtocolInterface(Probe.Seen, &MarkerGuid, &Probe.Marker);
}

// With no unload function hooked, UnloadImage refuses and leaves the image on its handle.
TEST_F(HostImageTest, AnImageWithoutUnloadStaysLoaded) {
  Probe.HookUnload = false;
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(firmware().LoadImage(ProbeEntry, &Image), EFI_SUCCESS);
  EXPECT_EQ(BS->UnloadImage(Image), EFI_UNSUPPORTED);
  EXPECT_TRUE(firmware().protocols().IsHandle(Image));
  // Tidy up by hand what the image could not.
  BS->UninstallProtocolInterface(Image, &MarkerGuid, &Probe.Marker);
}

// ---- consoles, PCDs, unsupported members ----

TEST_F(HostFirmwareTest, ConsoleOutputIsCapturedAsUtf8) {
  ST->ConOut->OutputString(ST->ConOut,
                           const_cast<CHAR16 *>(u"User Enrolled TLS CA Certificate is selected\n"));
  // Each of the two non-ASCII characters becomes two bytes: U+00FC gives C3 BC and U+00DF gives C3
  // 9F.
  ST->StdErr->OutputString(ST->StdErr, const_cast<CHAR16 *>(u"gr\u00FC\u00DF"));
  EXPECT_EQ(firmware().console().Output(), "User Enrolled TLS CA Certificate is selected\n");
  EXPECT_EQ(firmware().console().ErrorOutput(), "gr\xC3\xBC\xC3\x9F");
  // Output only looks at the text, while TakeOutput also empties it, hence the empty string on the
  // next line.
  EXPECT_EQ(firmware().console().TakeOutput(), "User Enrolled TLS CA Certificate is selected\n");
  EXPECT_EQ(firmware().console().Output(), "");
  EXPECT_EQ(ST->ConOut->OutputString(ST->ConOut, nullptr), EFI_INVALID_PARAMETER);
  EFI_INPUT_KEY Key;
  EXPECT_EQ(ST->ConIn->ReadKeyStroke(ST->ConIn, &Key), EFI_NOT_READY);
}

TEST_F(HostFirmwareTest, PcdProtocolReadsTheSettableTable) {
  EFI_PCD_PROTOCOL *Pcd = nullptr;
  ASSERT_EQ(BS->LocateProtocol(&gEfiPcdProtocolGuid, nullptr, reinterpret_cast<void **>(&Pcd)),
            EFI_SUCCESS);
  EXPECT_EQ(Pcd->Get64(&gPlatformPcdTokenSpaceGuid, PcdResponseTimeoutSeconds),
            0u); // unset reads 0
  EXPECT_EQ(Pcd->Get8(&gPlatformPcdTokenSpaceGuid, PcdTlsNoPeerVerify), 0u);
  firmware().pcd().Set64(gPlatformPcdTokenSpaceGuid, PcdResponseTimeoutSeconds, 30);
  firmware().pcd().Set8(gPlatformPcdTokenSpaceGuid, PcdTlsNoPeerVerify, 1);
  EXPECT_EQ(Pcd->Get64(&gPlatformPcdTokenSpaceGuid, PcdResponseTimeoutSeconds), 30u);
  EXPECT_EQ(Pcd->Get8(&gPlatformPcdTokenSpaceGuid, PcdTlsNoPeerVerify), 1u);
  EXPECT_EQ(Pcd->GetSize(&gPlatformPcdTokenSpaceGuid, PcdResponseTimeoutSeconds), 8u);
  // The same token number was set to 1 in the platform space, so reading 0 shows that values are
  // keyed by GUID and token together.
  EXPECT_EQ(Pcd->Get8(&gEfiGlobalVariableGuid, PcdTlsNoPeerVerify), 0u); // another token space
  // The other direction: a driver sets through the protocol and the host side reads.
  EXPECT_EQ(Pcd->Set8(&gPlatformPcdTokenSpaceGuid, PcdTlsNoHostVerify, 2), EFI_SUCCESS);
  EXPECT_EQ(firmware().pcd().Get(gPlatformPcdTokenSpaceGuid, PcdTlsNoHostVerify), 2u);
  // Token 0 asks for the first token of the space.
  UINTN Token = 0;
  ASSERT_EQ(Pcd->GetNextToken(&gPlatformPcdTokenSpaceGuid, &Token), EFI_SUCCESS);
  EXPECT_EQ(Token, PcdResponseTimeoutSeconds);
  EXPECT_EQ(Pcd->CallbackOnSet(&gPlatformPcdTokenSpaceGuid, Token, nullptr), EFI_UNSUPPORTED);
}

TEST_F(HostFirmwareTest, MembersTheHostDoesNotProvideReturnUnsupported) {
  UINTN Size = 0;
  EXPECT_EQ(BS->GetMemoryMap(&Size, nullptr, nullptr, nullptr, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(BS->ExitBootServices(nullptr, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(BS->SetWatchdogTimer(0, 0, 0, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(BS->LocateDevicePath(nullptr, nullptr, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(BS->InstallConfigurationTable(nullptr, nullptr), EFI_UNSUPPORTED);
  // Reserved is a plain pointer, so it is cast to a function before the call; it must hold
  // something callable, not null.
  EXPECT_EQ(reinterpret_cast<EFI_STATUS(EFIAPI *)()>(BS->Reserved)(), EFI_UNSUPPORTED);
  EFI_TIME Time;
  EXPECT_EQ(RT->GetTime(&Time, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(RT->QueryVariableInfo(0, nullptr, nullptr, nullptr), EFI_UNSUPPORTED);
  RT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr); // returns, as a fault
  EXPECT_EQ(firmware().Faults().size(), 1u);
  firmware().ClearFaults();

  UINT32 Crc = 0;
  EXPECT_EQ(BS->CalculateCrc32(const_cast<char *>("123456789"), 9, &Crc), EFI_SUCCESS);
  EXPECT_EQ(Crc, 0xCBF43926u); // the CRC-32 check value
  char Buffer[4] = {};
  // SetMem takes the size before the value, unlike memset. Three bytes are filled and the fourth
  // stays 0; the overlapping copy then writes bytes 1 and 2, so the string keeps its terminator.
  BS->SetMem(Buffer, 3, 'z');
  BS->CopyMem(Buffer + 1, Buffer, 2);
  EXPECT_STREQ(Buffer, "zzz");
  UINT64 First = 0, Second = 0;
  BS->GetNextMonotonicCount(&First);
  BS->GetNextMonotonicCount(&Second);
  EXPECT_GT(Second, First);
}

// ---- the report a test fails on ----

TEST(HostFirmwareReportTest, NamesLeaksFreeErrorsAndFaults) {
  FirmwareOptions Options;
  // This firmware ends with a leak, a bad free and a fault on purpose, so its report is read by
  // hand instead of at shutdown.
  Options.report_at_shutdown = false;
  Firmware F(Options);
  void *Leak = nullptr;
  F.BootServices()->AllocatePool(EfiBootServicesData, 77, &Leak);
  // The address of a local variable, which the pool never handed out.
  int NotPool = 0;
  F.BootServices()->FreePool(&NotPool);
  F.RecordFault("something odd");
  std::string Report = F.Report();
  EXPECT_NE(Report.find("77 bytes"), std::string::npos) << Report;
  EXPECT_NE(Report.find("free of a pointer the pool did not allocate"), std::string::npos)
      << Report;
  EXPECT_NE(Report.find("fault: something odd"), std::string::npos) << Report;
}

TEST(HostFirmwareReportTest, ShutdownActionsRunLastFirstAndFirmwaresBootInTurn) {
  // Declared outside the inner scope because the actions write to it while F is being destroyed.
  std::vector<int> Order;
  {
    Firmware F;
    F.AtShutdown([&] { Order.push_back(1); });
    F.AtShutdown([&] { Order.push_back(2); });
  }
  EXPECT_EQ(Order, (std::vector<int>{2, 1}));
  EXPECT_EQ(Firmware::Current(), nullptr);
  // A new firmware can boot once the previous one is gone, and it becomes the current one.
  Firmware Second;
  EXPECT_EQ(Firmware::Current(), &Second);
}

} // namespace
} // namespace tessaro::host
