#pragma once
// The firmware's time base: 100 ns units since boot, from the host's
// monotonic clock or from a virtual clock that only moves when told to.

#include <chrono>
#include <cstdint>

namespace tessaro::host {

// Time in the unit of SetTimer: 100 ns.
using Ticks = uint64_t;

inline constexpr Ticks kTicksPerMicrosecond = 10;
inline constexpr Ticks kTicksPerMillisecond = 10'000;
inline constexpr Ticks kTicksPerSecond = 10'000'000;

class Clock {
public:
  explicit Clock(bool Virtual);

  bool IsVirtual() const { return Virtual; }

  // Ticks since boot.
  Ticks Now() const;

  // A time Now() has not passed yet, for the many looks that only learn
  // that no timer is due: the kernel's coarse clock, which is read without
  // the cycle counter, plus a slack of several of its ticks (50 ms at
  // least). A virtual clock gives Now().
  Ticks NotBeforeNow() const;

  // Moves a virtual clock forward; a real clock ignores both. Timers that
  // become due fire at the next boot-service entry or Firmware::Tick(); use
  // Firmware::Advance() to fire them in deadline order while moving.
  void Advance(Ticks Delta);
  void AdvanceTo(Ticks Time);

private:
  bool Virtual;
  Ticks VirtualNow = 0;
  std::chrono::steady_clock::time_point Boot;
  int64_t BootNs = 0;      // Boot on CLOCK_MONOTONIC, which steady_clock reads
  int64_t CoarseSlackNs = -1; // see NotBeforeNow; -1: no coarse clock
};

} // namespace tessaro::host
