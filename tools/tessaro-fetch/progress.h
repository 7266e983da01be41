// The progress bar on standard error: bytes, rate and, when the length is
// known, a bar and the time left. Redrawn at most ten times a second so a
// fast transfer spends no time on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace tessaro::fetch {

// "812 B", "15.6 KiB", "64.0 MiB", "1.25 GiB" (powers of 1024).
std::string FormatBytes(std::uint64_t bytes);
// FormatBytes of the rate, then "/s"; "--" for a rate not yet known.
std::string FormatRate(double bytes_per_second);
// "0:07", "12:34", "1:02:03"; "--:--" for a negative or unknown span.
std::string FormatDuration(double seconds);

// One line of the bar, without carriage return: with a total,
//   " 38.0 MiB / 64.0 MiB  59% [##########......]  210.5 MiB/s  0:01 left"
// without one,
//   " 38.0 MiB  210.5 MiB/s  0:02"
// (the elapsed time). The rate is done / elapsed.
std::string ProgressLine(std::uint64_t done, std::optional<std::uint64_t> total, double elapsed_seconds,
                         std::size_t bar_width = 24);

class ProgressBar {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kRedrawInterval{100};

  // Draws nothing unless `enabled`; Start begins a bar, Update before it
  // or after Finish draws nothing.
  ProgressBar(std::FILE *stream, bool enabled) : stream_(stream), enabled_(enabled) {}
  ProgressBar(const ProgressBar &) = delete;
  ProgressBar &operator=(const ProgressBar &) = delete;

  void Start(std::optional<std::uint64_t> total);
  // Redraws when kRedrawInterval has passed since the last drawing.
  void Update(std::uint64_t done) {
    if (!active_) return;
    Clock::time_point now = Clock::now();
    if (now - last_draw_ < kRedrawInterval) return;
    Draw(done, now);
  }
  // Draws the final state and ends the line.
  void Finish(std::uint64_t done);
  // Clears the line (before another message goes to the same stream).
  void Abandon();

 private:
  void Draw(std::uint64_t done, Clock::time_point now);

  std::FILE *stream_;
  bool enabled_;
  bool active_ = false;
  std::optional<std::uint64_t> total_;
  Clock::time_point start_{};
  Clock::time_point last_draw_{};
  std::size_t last_width_ = 0;
};

}  // namespace tessaro::fetch
