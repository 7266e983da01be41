// Boots and checks the host firmware around each test.

#include "support/firmware_fixture.h"

#include "support/base.h"

namespace tessaro::host {

namespace {

FirmwareOptions ForTests(FirmwareOptions Options) {
  Options.report_at_shutdown = false; // the fixture reports through gtest
  return Options;
}

} // namespace

// Stores the options only; the firmware starts in SetUp, so ST, BS and RT are null in a derived
// constructor.
FirmwareTest::FirmwareTest(FirmwareOptions TestOptions) : Options(ForTests(TestOptions)) {}

FirmwareTest::~FirmwareTest() {
  Booted.reset();
  gST = nullptr;
  gBS = nullptr;
  gRT = nullptr;
}

// A firmware still in Booted would live until the new one is built, so Reboot empties it first.
void FirmwareTest::Boot() {
  Booted = std::make_unique<Firmware>(Options);
  ST = Booted->SystemTable();
  BS = Booted->BootServices();
  RT = Booted->RuntimeServices();
  gST = ST;
  gBS = BS;
  gRT = RT;
}

void FirmwareTest::SetUp() {
  Boot();
}

// Shutdown goes first so that what its actions free is not reported as leaked, and Report is read
// after the quarantine check. EXPECT rather than ASSERT lets the cleanup below run after a
// failure. A second call finds Booted empty and does nothing.
void FirmwareTest::ShutDownAndCheck() {
  if (!Booted) {
    return;
  }
  Booted->Shutdown();
  Booted->pool().VerifyQuarantine();
  std::string Problems = Booted->Report();
  EXPECT_TRUE(Problems.empty()) << "the host firmware was left unclean:\n" << Problems;
  Booted.reset();
  gST = nullptr;
  gBS = nullptr;
  gRT = nullptr;
  ST = nullptr;
  BS = nullptr;
  RT = nullptr;
}

void FirmwareTest::TearDown() {
  ShutDownAndCheck();
}

void FirmwareTest::Reboot() {
  ShutDownAndCheck();
  Boot();
}

VirtualClockFirmwareTest::VirtualClockFirmwareTest()
    : FirmwareTest(FirmwareOptions{.virtual_clock = true}) {}

namespace {
FirmwareOptions WithVirtualClock(FirmwareOptions Options) {
  Options.virtual_clock = true;
  return Options;
}
} // namespace

VirtualClockFirmwareTest::VirtualClockFirmwareTest(FirmwareOptions Options)
    : FirmwareTest(WithVirtualClock(Options)) {}

} // namespace tessaro::host
