// Layout of the word pairs file written beside the token dictionary and word positions:
// for pairs of frequent tokens (a, b), the few documents holding both whose word facts
// let a word holding a stand before (or right before) one holding b
// (core_search/word_pairs.h). Every other document holding both earns no in-order or
// whole-query bonus (or no whole-query bonus) for a query with a right before b among
// its ordered tokens, which a search can use without reading any of them.
// Pure; thread-safe.
//
// All integers little-endian:
//   header  kPairsHeaderSize bytes: magic, version, the token dictionary's token,
//           document and posting counts and docs/text file sizes, which it must match,
//           then the pair count and the number of listed documents
//   pairs   pair_count x kPairEntrySize, ascending by (first, second, order):
//           u32 first token, u32 second token (indexes into the dictionary's tokens),
//           u32 order (core_search::PairOrder), u32 document count, u64 start of the
//           list among the listed documents; the lists follow one another in this order
//   docs    the listed documents, u32 each, each list ascending
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/little_endian.h"

namespace mirta::index_format {

inline constexpr const char* kWordPairsFileName = "core-search-word-pairs.bin";

inline constexpr char kPairsMagic[8] = {'M', 'I', 'R', 'T', 'A', 'P', 'A', 'R'};
inline constexpr uint32_t kPairsVersion = 1;

inline constexpr size_t kPairsVersionAt = 8;
inline constexpr size_t kPairsTokenCountAt = 16;
inline constexpr size_t kPairsDocCountAt = 24;
inline constexpr size_t kPairsPostingCountAt = 32;
inline constexpr size_t kPairsDocsSizeAt = 40;
inline constexpr size_t kPairsTextSizeAt = 48;
inline constexpr size_t kPairsPairCountAt = 56;
inline constexpr size_t kPairsListedAt = 64;
inline constexpr size_t kPairsHeaderSize = 80;

inline constexpr size_t kPairFirstAt = 0;
inline constexpr size_t kPairSecondAt = 4;
inline constexpr size_t kPairOrderAt = 8;
inline constexpr size_t kPairCountAt = 12;
inline constexpr size_t kPairStartAt = 16;
inline constexpr size_t kPairEntrySize = 24;
inline constexpr size_t kPairDocSize = 4;

struct PairsHeader {
  uint64_t token_count = 0;
  uint64_t doc_count = 0;
  uint64_t posting_count = 0;
  uint64_t docs_size = 0;
  uint64_t text_size = 0;
  uint64_t pair_count = 0;
  uint64_t listed = 0;  // documents in all lists together
};

struct PairEntry {
  uint32_t first = 0;
  uint32_t second = 0;
  uint32_t order = 0;
  uint32_t count = 0;
  uint64_t start = 0;
};

// Writes the kPairsHeaderSize bytes of the header, magic and version included, at `out`.
inline void encode_pairs_header(const PairsHeader& h, std::byte* out) {
  std::memset(out, 0, kPairsHeaderSize);
  std::memcpy(out, kPairsMagic, sizeof kPairsMagic);
  store_u32_le(out + kPairsVersionAt, kPairsVersion);
  store_u64_le(out + kPairsTokenCountAt, h.token_count);
  store_u64_le(out + kPairsDocCountAt, h.doc_count);
  store_u64_le(out + kPairsPostingCountAt, h.posting_count);
  store_u64_le(out + kPairsDocsSizeAt, h.docs_size);
  store_u64_le(out + kPairsTextSizeAt, h.text_size);
  store_u64_le(out + kPairsPairCountAt, h.pair_count);
  store_u64_le(out + kPairsListedAt, h.listed);
}

// Whether the kPairsHeaderSize bytes at `p` begin with the magic and the version this
// code reads.
inline bool pairs_header_known(const std::byte* p) {
  return std::memcmp(p, kPairsMagic, sizeof kPairsMagic) == 0 &&
         load_u32_le(p + kPairsVersionAt) == kPairsVersion;
}

// The counts of the header at `p`, unchecked.
inline PairsHeader decode_pairs_header(const std::byte* p) {
  PairsHeader h;
  h.token_count = load_u64_le(p + kPairsTokenCountAt);
  h.doc_count = load_u64_le(p + kPairsDocCountAt);
  h.posting_count = load_u64_le(p + kPairsPostingCountAt);
  h.docs_size = load_u64_le(p + kPairsDocsSizeAt);
  h.text_size = load_u64_le(p + kPairsTextSizeAt);
  h.pair_count = load_u64_le(p + kPairsPairCountAt);
  h.listed = load_u64_le(p + kPairsListedAt);
  return h;
}

inline void encode_pair_entry(const PairEntry& e, std::byte* out) {
  store_u32_le(out + kPairFirstAt, e.first);
  store_u32_le(out + kPairSecondAt, e.second);
  store_u32_le(out + kPairOrderAt, e.order);
  store_u32_le(out + kPairCountAt, e.count);
  store_u64_le(out + kPairStartAt, e.start);
}

// The entry at `p`, unchecked.
inline PairEntry decode_pair_entry(const std::byte* p) {
  return {load_u32_le(p + kPairFirstAt), load_u32_le(p + kPairSecondAt),
          load_u32_le(p + kPairOrderAt), load_u32_le(p + kPairCountAt),
          load_u64_le(p + kPairStartAt)};
}

}  // namespace mirta::index_format
