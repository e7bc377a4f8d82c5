// The import's progress on standard error: phase, objects read per second, share of
// the file and time left, redrawn in place a few times a second; silent when standard
// error is not a terminal (the time each phase took is written either way). One thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace mirta::osm {

class Progress {
 public:
  explicit Progress(bool enabled) : enabled_(enabled) {}
  static Progress for_stderr();

  // Starts a phase such as "1/4 relations"; ends the line of the previous one.
  void phase(std::string name);
  // `done` and `total` in bytes of input (total 0: unknown), `objects` read so far.
  void reading(uint64_t done, uint64_t total, uint64_t objects);
  // Items handled of a known number (0: unknown).
  void items(uint64_t done, uint64_t total, const char* what);
  void finish();
  // Ends the current phase without calling it done, before an error is reported.
  void abandon();

 private:
  bool due();
  void draw(const std::string& text);

  bool enabled_;
  bool drawn_ = false;
  std::string phase_;
  std::chrono::steady_clock::time_point phase_start_{};
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace mirta::osm
