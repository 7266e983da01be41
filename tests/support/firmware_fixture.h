#pragma once
// A gtest fixture that boots a host firmware for each test and points the
// driver-wide gST, gBS and gRT at its tables, so driver code runs without
// the driver entry. At the end of the test the firmware shuts down (its
// AtShutdown actions run) and the test fails on pool leaks, double or
// foreign frees, writes past or after an allocation, firmware faults (TPL
// misuse and the like) and deferred calls that never ran. A test that
// provokes such a thing on purpose clears it (pool().ClearErrors(),
// ClearFaults(), or frees what it leaked).

#include <gtest/gtest.h>

#include <memory>

#include "host/firmware.h"

namespace tessaro::host {

class FirmwareTest : public ::testing::Test {
protected:
  explicit FirmwareTest(FirmwareOptions Options = {});
  ~FirmwareTest() override;

  void SetUp() override;
  void TearDown() override;

  Firmware &firmware() { return *Booted; }
  Pool &pool() { return Booted->pool(); }

  // Shuts the firmware down, checks it as TearDown does, and boots a new
  // one (with the same options); the globals follow.
  void Reboot();

  EFI_SYSTEM_TABLE *ST = nullptr;
  EFI_BOOT_SERVICES *BS = nullptr;
  EFI_RUNTIME_SERVICES *RT = nullptr;

private:
  void Boot();
  void ShutDownAndCheck();

  FirmwareOptions Options;
  std::unique_ptr<Firmware> Booted;
};

// The same on a virtual clock.
class VirtualClockFirmwareTest : public FirmwareTest {
protected:
  VirtualClockFirmwareTest();
  // Other options, the virtual clock always on.
  explicit VirtualClockFirmwareTest(FirmwareOptions Options);
};

} // namespace tessaro::host
