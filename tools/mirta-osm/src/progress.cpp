/*
 * Draws one progress line on standard error, redrawn at most every 250 ms and only on a terminal.
 * A phase starts with phase(), is updated by reading() or items(), and ends with finish() or
 * abandon(). finish() writes the phase's elapsed time as its own line even when drawing is
 * disabled.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace mirta::osm {
namespace {

constexpr auto kRedraw = std::chrono::milliseconds(250);

// Rounds to the nearest second and formats as h:mm:ss. Example: 3725.6 s becomes 3726, giving
// "1:02:06".
std::string duration_text(double seconds) {
  char buffer[32];
  const auto s = static_cast<long long>(seconds + 0.5);
  std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return buffer;
}

}  // namespace

Progress Progress::for_stderr() { return Progress(::isatty(STDERR_FILENO) == 1); }

// Finishing first prints the previous phase's time. Resetting last_ lets the first update of the
// new phase draw at once.
void Progress::phase(std::string name) {
  finish();
  phase_ = std::move(name);
  phase_start_ = std::chrono::steady_clock::now();
  last_ = {};
  if (enabled_) draw("");
}

bool Progress::due() {
  if (!enabled_) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ < kRedraw) return false;
  last_ = now;
  return true;
}

void Progress::draw(const std::string& text) {
  // "\r\033[K" moves to the start of the line and clears it, so each redraw replaces the last.
  std::fprintf(stderr, "\r\033[K%s %s", phase_.c_str(), text.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::reading(uint64_t done, uint64_t total, uint64_t objects) {
  if (!due()) return;
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - phase_start_).count();
  char buffer[160];
  const double rate = elapsed > 0 ? static_cast<double>(objects) / elapsed : 0;
  if (total > 0 && done > 0) {
    const double share = static_cast<double>(done) / static_cast<double>(total);
    // Extrapolates linearly from the share of bytes read. Example: 25% done after 60 s gives
    // 60/0.25 − 60 = 180 s, shown as "0:03:00".
    const double left = elapsed / share - elapsed;
    std::snprintf(buffer, sizeof buffer, "%5.1f%%  %.2fM objects  %.2fM/s  ETA %s", share * 100,
                  objects / 1e6, rate / 1e6, duration_text(left).c_str());
  } else {
    std::snprintf(buffer, sizeof buffer, "%.2fM objects  %.2fM/s", objects / 1e6, rate / 1e6);
  }
  draw(buffer);
}

void Progress::items(uint64_t done, uint64_t total, const char* what) {
  if (!due()) return;
  char buffer[160];
  if (total > 0) {
    std::snprintf(buffer, sizeof buffer, "%llu/%llu %s", static_cast<unsigned long long>(done),
                  static_cast<unsigned long long>(total), what);
  } else {
    std::snprintf(buffer, sizeof buffer, "%llu %s", static_cast<unsigned long long>(done), what);
  }
  draw(buffer);
}

void Progress::finish() {
  if (phase_.empty()) return;
  // Phase times go to logs too, where there is no progress line.
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - phase_start_).count();
  std::fprintf(stderr, "%s%s done in %s\n", enabled_ && drawn_ ? "\r\033[K" : "", phase_.c_str(),
               duration_text(elapsed).c_str());
  drawn_ = false;
  phase_.clear();
}

void Progress::abandon() {
  // Ends a partly drawn line with a newline, so the following error message starts on a fresh
  // line.
  if (enabled_ && drawn_) std::fputs("\n", stderr);
  drawn_ = false;
  phase_.clear();
}

}  // namespace mirta::osm
