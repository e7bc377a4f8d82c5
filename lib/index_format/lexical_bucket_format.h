// The lexical bucket files: which of the 256 buckets holds a token, the file names of a
// bucket, and the layout of their entries. All integers little-endian; no header; entries
// follow one another from byte 0 to the end of the file.
//   ".bin" entry: u16 key length K, K key bytes, u32 count N, N x u32 ascending document
//                 numbers
//   ".idx" entry: u16 K, the same K key bytes, u64 offset of the ".bin" entry
// Pure; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "index_format/fnv1a.h"

namespace mirta::index_format {

inline constexpr uint32_t kLexicalBucketCount = 256;

// Low 8 bits of FNV-1a 32 of the token's bytes.
constexpr uint32_t lexical_bucket_for_token(std::string_view token) {
  return fnv1a_32(token) & (kLexicalBucketCount - 1);
}

// "core-search-lexical-b007.bin" / ".idx" for bucket 7: always three digits.
std::string lexical_bucket_file_name(uint32_t bucket);
std::string lexical_bucket_index_file_name(uint32_t bucket);
// The same rule as the manifest writes it: "core-search-lexical-b{bucket:03}.bin" / ".idx".
std::string lexical_bucket_file_pattern();
std::string lexical_bucket_index_file_pattern();

inline constexpr size_t kKeyLengthSize = 2;
inline constexpr size_t kPostingCountSize = 4;
inline constexpr size_t kDocNumberSize = 4;
inline constexpr size_t kBinOffsetSize = 8;
inline constexpr size_t kMaxKeyLength = std::numeric_limits<uint16_t>::max();
// Document numbers are record indexes into the docs file.
inline constexpr uint64_t kMaxDocumentNumber = std::numeric_limits<uint32_t>::max();

// Where the fields of a ".bin" entry start, from the entry's first byte.
constexpr uint64_t bin_entry_count_at(uint64_t key_length) { return kKeyLengthSize + key_length; }
constexpr uint64_t bin_entry_docs_at(uint64_t key_length) {
  return bin_entry_count_at(key_length) + kPostingCountSize;
}
constexpr uint64_t bin_entry_size(uint64_t key_length, uint64_t count) {
  return bin_entry_docs_at(key_length) + kDocNumberSize * count;
}

// The same for a ".idx" entry.
constexpr uint64_t idx_entry_offset_at(uint64_t key_length) { return kKeyLengthSize + key_length; }
constexpr uint64_t idx_entry_size(uint64_t key_length) {
  return idx_entry_offset_at(key_length) + kBinOffsetSize;
}

}  // namespace mirta::index_format
