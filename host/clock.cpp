// Real and virtual time.

#include "host/clock.h"

namespace tessaro::host {

Clock::Clock(bool IsVirtualClock)
    : Virtual(IsVirtualClock), Boot(std::chrono::steady_clock::now()) {}

Ticks Clock::Now() const {
  if (Virtual) {
    return VirtualNow;
  }
  auto Elapsed = std::chrono::steady_clock::now() - Boot;
  return static_cast<Ticks>(std::chrono::duration_cast<std::chrono::nanoseconds>(Elapsed).count() /
                            100);
}

void Clock::Advance(Ticks Delta) {
  if (Virtual) {
    VirtualNow += Delta;
  }
}

void Clock::AdvanceTo(Ticks Time) {
  if (Virtual && Time > VirtualNow) {
    VirtualNow = Time;
  }
}

} // namespace tessaro::host
