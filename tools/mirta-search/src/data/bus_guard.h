// Keeps a bus error on an index mapping from ending the process. Such a fault means the
// mapped file was cut short in place while a request read it; the handler puts a page of
// zeros where the missing page was and marks the mapping, and the request that sees the
// mark fails as a short read. A fault outside every guarded mapping gets the action that
// was in place before. Guards are created and destroyed from any thread.
#pragma once

#include <cstddef>

namespace mirta {

class BusGuard {
 public:
  BusGuard() = default;
  // Guards [start, start + size); the handler is installed with the first guard.
  BusGuard(const std::byte* start, size_t size);
  BusGuard(const BusGuard&) = delete;
  BusGuard& operator=(const BusGuard&) = delete;
  ~BusGuard() { release(); }

  // Stops guarding; must happen before the range is unmapped.
  void release();

  // Whether a page of the range went missing since the guard was made.
  bool damaged() const;

 private:
  int slot_ = -1;  // -1: nothing guarded (an empty range, or every slot taken)
};

}  // namespace mirta
