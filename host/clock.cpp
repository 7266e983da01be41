// Real and virtual time.

#include "host/clock.h"

#include <time.h>

#include <algorithm>

namespace tessaro::host {

namespace {
constexpr int64_t kNanosecondsPerTick = 100;
constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;
constexpr int64_t kCoarseTicksBehind = 8;
constexpr int64_t kLeastCoarseSlackNs = 50'000'000;
} // namespace

Clock::Clock(bool IsVirtualClock)
    : Virtual(IsVirtualClock), Boot(std::chrono::steady_clock::now()) {
  BootNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Boot.time_since_epoch()).count();
  timespec Resolution{};
  if (clock_getres(CLOCK_MONOTONIC_COARSE, &Resolution) == 0 && Resolution.tv_sec == 0) {
    // The coarse clock moves at the kernel's tick, and can fall a few
    // ticks behind when the CPU that keeps time is held up (a virtual CPU
    // the hypervisor has not run): the slack covers that many and more.
    CoarseSlackNs = std::max<int64_t>(kCoarseTicksBehind * Resolution.tv_nsec, kLeastCoarseSlackNs);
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
