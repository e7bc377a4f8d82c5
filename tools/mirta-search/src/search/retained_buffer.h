// Buffers a worker thread keeps between requests, so that a request does not allocate
// them again; one that a rare huge request grew is given back instead of being held for
// the thread's life.
//
// Each buffer keeps up to kRetainedEntries entries, or, once the thread has served a
// request whose buffers may pass that, as many entries as the index it served then has
// documents (the candidates of a query never outnumber them), never more than
// kMostRetainedEntries: 128 MiB for a buffer of 4-byte entries.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace mirta::search {

inline constexpr size_t kRetainedEntries = size_t{1} << 22;
inline constexpr size_t kMostRetainedEntries = size_t{1} << 25;

// The entries each buffer of the calling thread keeps.
inline size_t& retained_entries() {
  thread_local size_t entries = kRetainedEntries;
  return entries;
}

// Lets the calling thread keep buffers as large as an index of `documents` documents needs.
inline void retain_for_documents(uint64_t documents) {
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(documents, kMostRetainedEntries));
  retained_entries() = std::max(retained_entries(), wanted);
}

// Frees `v` when it can hold more than `most` elements.
template <class Vector>
void release_if_grown(Vector& v, size_t most) {
  if (v.capacity() > most) Vector().swap(v);
}
// The same with the calling thread's rule.
template <class Vector>
void release_if_grown(Vector& v) {
  release_if_grown(v, retained_entries());
}

}  // namespace mirta::search
