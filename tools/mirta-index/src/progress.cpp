/*
 * Draws a one-line progress display on standard error, rewritten in place by a carriage return and
 * an erase-to-end-of-line sequence. Each draw goes through due(), which limits redraws to one per
 * interval and records that a line was drawn, so finish() only clears a line that exists.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace mirta::index {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
constexpr int kBarWidth = 30;

void draw_bar(double fraction) {
  // The bar is filled in proportion to the fraction: 0.5 fills 15 of the 30 cells.
  const int filled = static_cast<int>(fraction * kBarWidth);
  std::fputc('[', stderr);
  for (int i = 0; i < kBarWidth; ++i) std::fputc(i < filled ? '#' : '.', stderr);
  std::fprintf(stderr, "] %3d%% ", static_cast<int>(fraction * 100));
}

}  // namespace

Progress Progress::for_stderr() { return Progress(::isatty(STDERR_FILENO) == 1); }

bool Progress::due() {
  if (!enabled_) return false;
  const auto now = std::chrono::steady_clock::now();
  // The first call draws at once because drawn_ is still false; later calls wait until 200 ms have
  // passed since the last draw.
  if (drawn_ && now - last_ < kRedrawInterval) return false;
  last_ = now;
  drawn_ = true;
  return true;
}

void Progress::reading(uint64_t documents, uint64_t bytes, uint64_t total_bytes) {
  if (!due()) return;
  std::fputs("\r\033[Kreading   ", stderr);
  if (total_bytes > 0) draw_bar(static_cast<double>(bytes) / static_cast<double>(total_bytes));
  std::fprintf(stderr, "%llu documents, %.1f MiB", static_cast<unsigned long long>(documents),
               static_cast<double>(bytes) / (1024.0 * 1024.0));
  std::fflush(stderr);
}

void Progress::writing_buckets(unsigned done, unsigned total) {
  // When enabled, the last bucket is drawn even inside the interval, so the bar ends full; the
  // next check keeps a disabled display silent, because a false due() does not say why.
  if (!due() && done != total) return;
  if (!enabled_) return;
  std::fputs("\r\033[Kwriting   ", stderr);
  draw_bar(static_cast<double>(done) / total);
  std::fprintf(stderr, "bucket %u of %u", done, total);
  std::fflush(stderr);
}

void Progress::finish() {
  if (enabled_ && drawn_) std::fputs("\r\033[K", stderr);
  drawn_ = false;
}

}  // namespace mirta::index
