// How the resolve pass uses more than one core without changing what it writes: the
// work of a step is cut into parts, each filling its own output, and the caller joins
// the outputs in part order. Part 0 runs on the calling thread, the others on threads
// of their own that end before `run_parts` returns.
#pragma once

#include <algorithm>
#include <thread>
#include <vector>

namespace mirta::osm {

// The lookups are CPU-bound and read shared, immutable data: one part per core, with
// a ceiling that keeps the memory of a step's batches small.
inline unsigned resolve_threads() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

// Calls `part(k)` for every k below `parts` and returns when all calls have.
template <class Part>
void run_parts(unsigned parts, const Part& part) {
  std::vector<std::jthread> helpers;
  helpers.reserve(parts > 0 ? parts - 1 : 0);
  for (unsigned k = 1; k < parts; ++k) helpers.emplace_back([&part, k] { part(k); });
  if (parts > 0) part(0);
}

}  // namespace mirta::osm
