// Layout of the adjacent words file that mirta-index writes beside the token dictionary:
// per document a signature of which word stands right before a word beginning with which
// character, so a search can rule out that a text holds a query of three or more words
// without reading it. Pure; thread-safe.
//
// The words are the runs of word characters of the lowercased text (one-character
// runs included), as the whole-query bonus sees them. Each pair of neighbours (w, v)
// sets adjacent_words_bits(w, first character of v).
//
// All integers little-endian:
//   header     kAdjHeaderSize bytes: magic, version, document count, and the sizes of
//              the docs and text files it was computed from, which it must match
//   signatures doc_count x u64, in document order
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/little_endian.h"
#include "index_format/fnv1a.h"

namespace mirta::index_format {

inline constexpr const char* kAdjacentWordsFileName = "core-search-adjacent-words.bin";

inline constexpr char kAdjMagic[8] = {'M', 'I', 'R', 'T', 'A', 'A', 'D', 'J'};
inline constexpr uint32_t kAdjVersion = 1;

inline constexpr size_t kAdjVersionAt = 8;
inline constexpr size_t kAdjDocCountAt = 16;
inline constexpr size_t kAdjDocsSizeAt = 24;
inline constexpr size_t kAdjTextSizeAt = 32;
inline constexpr size_t kAdjHeaderSize = 64;
inline constexpr size_t kAdjSignatureSize = 8;

// Bits set per pair: three of 64 keep a miss at about 2% for texts of seven words.
inline constexpr unsigned kAdjBitsPerPair = 3;

// The signature bits of word `word` followed by a word beginning with `next`: FNV-1a 64
// over the word's bytes and the character, mixed, three 6-bit slices.
inline constexpr uint64_t adjacent_words_bits(std::string_view word, char32_t next) {
  uint64_t h = kFnv64OffsetBasis;
  for (const char c : word) h = (h ^ static_cast<uint8_t>(c)) * kFnv64Prime;
  h = (h ^ static_cast<uint32_t>(next)) * kFnv64Prime;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  uint64_t bits = 0;
  for (unsigned i = 0; i < kAdjBitsPerPair; ++i) bits |= uint64_t{1} << ((h >> (6 * i)) & 63);
  return bits;
}

struct AdjHeader {
  uint64_t doc_count = 0;
  uint64_t docs_size = 0;
  uint64_t text_size = 0;
};

// Writes the kAdjHeaderSize bytes of the header, magic and version included, at `out`.
inline void encode_adj_header(const AdjHeader& h, std::byte* out) {
  std::memset(out, 0, kAdjHeaderSize);
  std::memcpy(out, kAdjMagic, sizeof kAdjMagic);
  store_u32_le(out + kAdjVersionAt, kAdjVersion);
  store_u64_le(out + kAdjDocCountAt, h.doc_count);
  store_u64_le(out + kAdjDocsSizeAt, h.docs_size);
  store_u64_le(out + kAdjTextSizeAt, h.text_size);
}

// Whether the kAdjHeaderSize bytes at `p` begin with the magic and the version this
// code reads.
inline bool adj_header_known(const std::byte* p) {
  return std::memcmp(p, kAdjMagic, sizeof kAdjMagic) == 0 &&
         load_u32_le(p + kAdjVersionAt) == kAdjVersion;
}

// The counts of the header at `p`, unchecked.
inline AdjHeader decode_adj_header(const std::byte* p) {
  return {load_u64_le(p + kAdjDocCountAt), load_u64_le(p + kAdjDocsSizeAt),
          load_u64_le(p + kAdjTextSizeAt)};
}

}  // namespace mirta::index_format
