// Progress of a build on standard error, redrawn in place at most a few times a
// second; silent when standard error is not a terminal. One thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace mirta::index {

class Progress {
 public:
  explicit Progress(bool enabled) : enabled_(enabled) {}
  // Progress on a terminal only.
  static Progress for_stderr();

  // `total_bytes` 0 when the input size is unknown.
  void reading(uint64_t documents, uint64_t bytes, uint64_t total_bytes);
  void writing_buckets(unsigned done, unsigned total);
  // Ends the progress line.
  void finish();

 private:
  bool due();

  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace mirta::index
