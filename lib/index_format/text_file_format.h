// The text file: the documents' texts back to back, UTF-8, addressed only through the
// (offset, length) of their docs records (search_doc_format.h); no header, separators or
// terminators, and bytes no record names are never read. Lengths are 32-bit in every
// record; offsets are 32-bit in the narrow record, so an index whose texts start past
// 4 GiB takes the wide record. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <limits>

namespace mirta::index_format {

inline constexpr uint64_t kMaxNarrowTextOffset = std::numeric_limits<uint32_t>::max();
inline constexpr uint64_t kMaxTextLength = std::numeric_limits<uint32_t>::max();

// Whether a text starting at `offset` needs the wide record.
constexpr bool needs_wide_docs(uint64_t offset) { return offset > kMaxNarrowTextOffset; }

// Whether a record can hold a text of `length` bytes.
constexpr bool text_length_fits(uint64_t length) { return length <= kMaxTextLength; }

// Whether the text a record names lies within a text file of `file_size` bytes.
constexpr bool text_within(uint64_t file_size, uint64_t offset, uint32_t length) {
  return offset <= file_size && length <= file_size - offset;
}

}  // namespace mirta::index_format
