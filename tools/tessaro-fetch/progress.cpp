/*
 * Turns byte counts and times into text and keeps one line of it up to date on a stream. The
 * Format functions and ProgressLine hold no state; ProgressBar adds the clock, the redraw limit
 * and the width of the last line. A bar goes from Start through any number of Updates to Finish,
 * which keeps the line, or Abandon, which wipes it.
 */
#include "progress.h"

#include <cmath>

namespace tessaro::fetch {

std::string FormatBytes(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char *kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // `unit` starts at KiB because one division is already done. For 1342177280 bytes the value goes
  // 1310720, 1280, 1.25, which prints as "1.25 GiB". The index check stops at TiB, so larger
  // counts just grow in that unit.
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  // Two decimals from GiB up, where one would hide a quarter of a GiB.
  std::snprintf(text, sizeof text, unit >= 2 ? "%.2f %s" : "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string FormatRate(double bytes_per_second) {
  // Written as a negated comparison so that NaN is caught along with negative rates.
  if (!(bytes_per_second >= 0) || std::isinf(bytes_per_second)) return "--";
  return FormatBytes(static_cast<std::uint64_t>(bytes_per_second)) + "/s";
}

std::string FormatDuration(double seconds) {
  // 359999 seconds is 99:59:59, the longest span shown.
  if (!(seconds >= 0) || std::isinf(seconds) || seconds > 359999) return "--:--";
  auto whole = static_cast<unsigned long>(std::llround(seconds));
  char text[32];
  if (whole >= 3600) {
    // 3725 seconds give 1, then 62 % 60 = 2, then 5: "1:02:05".
    std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lu:%02lu", whole / 60, whole % 60);
  }
  return text;
}

std::string ProgressLine(std::uint64_t done, std::optional<std::uint64_t> total, double elapsed_seconds,
                         std::size_t bar_width) {
  // -1 stands for a rate not known yet, which FormatRate prints as "--".
  const double rate = elapsed_seconds > 0 ? static_cast<double>(done) / elapsed_seconds : -1;
  std::string line = " " + FormatBytes(done);
  if (!total) {
    return line + "  " + FormatRate(rate) + "  " + FormatDuration(elapsed_seconds);
  }
  // A body longer than announced is capped here; otherwise `filled` could pass bar_width and the
  // unsigned subtraction below would wrap.
  const std::uint64_t shown = std::min(done, *total);
  // An empty body counts as complete, which also avoids dividing by zero.
  const double fraction = *total == 0 ? 1.0 : static_cast<double>(shown) / static_cast<double>(*total);
  // Rounded down, so the bar is full only at the end: 38 of 64 MiB is 0.59375, which fills 14 of
  // 24 places and shows 59%.
  const std::size_t filled = static_cast<std::size_t>(fraction * static_cast<double>(bar_width));
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
  line += " / " + FormatBytes(*total) + "  " + percent + " [" + std::string(filled, '#') +
          std::string(bar_width - filled, '.') + "]  " + FormatRate(rate);
  const std::uint64_t remaining = *total - shown;
  // With nothing remaining the answer is 0 even when the rate is unknown; a stalled transfer gives
  // -1 and so "--:--".
  const double left = remaining == 0 ? 0 : rate > 0 ? static_cast<double>(remaining) / rate : -1;
  line += "  " + FormatDuration(left) + " left";
  return line;
}

void ProgressBar::Start(std::optional<std::uint64_t> total) {
  total_ = total;
  start_ = Clock::now();
  // Sets the last drawing far back, so the first Update need not wait out kRedrawInterval.
  last_draw_ = Clock::time_point{};
  active_ = enabled_;
}

void ProgressBar::Draw(std::uint64_t done, Clock::time_point now) {
  last_draw_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  std::string line = ProgressLine(done, total_, elapsed);
  // Pad over what a longer previous line left on the screen.
  const std::size_t width = line.size();
  if (width < last_width_) line.append(last_width_ - width, ' ');
  // The width without padding: after lines of 40 and 35 characters, the second gets 5 spaces and
  // the next is measured against 35.
  last_width_ = width;
  std::fprintf(stream_, "\r%s", line.c_str());
  std::fflush(stream_);
}

void ProgressBar::Finish(std::uint64_t done) {
  if (!active_) return;
  // Drawn whatever the redraw interval says, so the final count is never missing.
  Draw(done, Clock::now());
  std::fputc('\n', stream_);
  std::fflush(stream_);
  active_ = false;
  last_width_ = 0;
}

void ProgressBar::Abandon() {
  if (!active_) return;
  // The second carriage return puts the cursor back at the start, where the next message begins.
  std::fprintf(stream_, "\r%s\r", std::string(last_width_, ' ').c_str());
  std::fflush(stream_);
  active_ = false;
  last_width_ = 0;
}

}  // namespace tessaro::fetch
