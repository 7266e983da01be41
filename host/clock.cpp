// Real and virtual time.

#include "host/clock.h"

#include <time.h>

namespace tessaro::host {

namespace {
constexpr int64_t kNanosecondsPerTick = 100;
constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;
} // namespace

Clock::Clock(bool IsVirtualClock)
    : Virtual(IsVirtualClock), Boot(std::chrono::steady_clock::now()) {
  BootNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Boot.time_since_epoch()).count();
  timespec Resolution{};
  if (clock_getres(CLOCK_MONOTONIC_COARSE, &Resolution) == 0 && Resolution.tv_sec == 0) {
    CoarseSlackNs = 2 * Resolution.tv_nsec;
  }
}

Ticks Clock::NotBeforeNow() const {
  timespec Coarse{};
  if (Virtual || CoarseSlackNs < 0 || clock_gettime(CLOCK_MONOTONIC_COARSE, &Coarse) != 0) {
    return Now();
  }
  const int64_t Since = Coarse.tv_sec * kNanosecondsPerSecond + Coarse.tv_nsec - BootNs + CoarseSlackNs;
  return Since <= 0 ? 0 : static_cast<Ticks>(Since / kNanosecondsPerTick);
}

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
