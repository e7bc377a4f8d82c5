// Buffers a worker thread keeps between requests, so that a request does not allocate
// them again; one that a rare huge request grew is given back instead of being held for
// the thread's life.
#pragma once

#include <cstddef>

namespace mirta::search {

inline constexpr size_t kRetainedEntries = size_t{1} << 22;

// Frees `v` when it can hold more than `most` elements.
template <class Vector>
void release_if_grown(Vector& v, size_t most = kRetainedEntries) {
  if (v.capacity() > most) Vector().swap(v);
}

}  // namespace mirta::search
