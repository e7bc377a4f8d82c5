// The text file: the documents' texts back to back, UTF-8, addressed only through the
// (offset, length) of their docs records (search_doc_format.h); no header, separators or
// terminators, and bytes no record names are never read. Both numbers are 32-bit, so
// every text starts within the first 4 GiB. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <limits>

namespace mirta::index_format {

inline constexpr uint64_t kMaxTextOffset = std::numeric_limits<uint32_t>::max();
inline constexpr uint64_t kMaxTextLength = std::numeric_limits<uint32_t>::max();

// Whether a record can address a text of `length` bytes starting at `offset`.
constexpr bool text_addressable(uint64_t offset, uint64_t length) {
  return offset <= kMaxTextOffset && length <= kMaxTextLength;
}

// Whether the text a record names lies within a text file of `file_size` bytes.
constexpr bool text_within(uint64_t file_size, uint32_t offset, uint32_t length) {
  return uint64_t{offset} + length <= file_size;
}

}  // namespace mirta::index_format
