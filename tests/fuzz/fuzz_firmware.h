#pragma once
// One host firmware per fuzz process, booted on first use, whose pool the
// driver code under test allocates from. Each input must give back every
// allocation it made; a leak is a finding.

#include <cstdio>
#include <cstdlib>

#include "host/firmware.h"
#include "host/http_utilities.h"
#include "support/base.h"

namespace tessaro::fuzz {

inline host::Firmware &BootedFirmware() {
  static host::Firmware *Host = [] {
    host::FirmwareOptions Options;
    Options.report_at_shutdown = false;
    auto *Booted = new host::Firmware(Options);  // lives as long as the process
    gST = Booted->SystemTable();
    gBS = Booted->BootServices();
    gRT = Booted->RuntimeServices();
    if (EFI_ERROR(host::InstallHttpUtilities(*Booted))) {
      std::abort();
    }
    return Booted;
  }();
  return *Host;
}

// Aborts when the pool holds a different number of allocations than when
// it was made: what one input allocates, it must free.
class LeakCheck {
public:
  LeakCheck() : Before(BootedFirmware().pool().LiveCount()) {}
  ~LeakCheck() {
    if (BootedFirmware().pool().LiveCount() != Before || !BootedFirmware().pool().Errors().empty()) {
      std::fprintf(stderr, "pool: %s%s\n", BootedFirmware().pool().LeakReport().c_str(),
                   BootedFirmware().pool().ErrorReport().c_str());
      std::abort();
    }
  }

private:
  size_t Before;
};

}  // namespace tessaro::fuzz
