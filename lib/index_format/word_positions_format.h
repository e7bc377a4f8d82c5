// Layout of the word positions file that mirta-index writes beside the token
// dictionary: for every posting, which words of the document are the token and which
// begin or end with it (core_search/word_positions.h), so a search can bound a
// candidate's whole-query, in-order and repetition terms without reading its text.
// Pure; thread-safe.
//
// All integers little-endian:
//   header  kPosHeaderSize bytes: magic, version, and the token dictionary's token,
//           document and posting counts and docs/text file sizes, which it must match
//   facts   posting_count x (u16 exact mask, u16 affix mask), token by token in the
//           dictionary's order (a token's facts start at its impact list start), each
//           token's in ascending document order like its postings in the bucket file
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/little_endian.h"

namespace mirta::index_format {

inline constexpr const char* kWordPositionsFileName = "core-search-word-positions.bin";

inline constexpr char kPosMagic[8] = {'M', 'I', 'R', 'T', 'A', 'P', 'O', 'S'};
inline constexpr uint32_t kPosVersion = 1;

inline constexpr size_t kPosVersionAt = 8;
inline constexpr size_t kPosTokenCountAt = 16;
inline constexpr size_t kPosDocCountAt = 24;
inline constexpr size_t kPosPostingCountAt = 32;
inline constexpr size_t kPosDocsSizeAt = 40;
inline constexpr size_t kPosTextSizeAt = 48;
inline constexpr size_t kPosHeaderSize = 64;
inline constexpr size_t kPosFactsSize = 4;  // u16 exact, u16 affix
inline constexpr size_t kPosAffixAt = 2;

struct PosHeader {
  uint64_t token_count = 0;
  uint64_t doc_count = 0;
  uint64_t posting_count = 0;
  uint64_t docs_size = 0;
  uint64_t text_size = 0;
};

// Writes the kPosHeaderSize bytes of the header, magic and version included, at `out`.
inline void encode_pos_header(const PosHeader& h, std::byte* out) {
  std::memset(out, 0, kPosHeaderSize);
  std::memcpy(out, kPosMagic, sizeof kPosMagic);
  store_u32_le(out + kPosVersionAt, kPosVersion);
  store_u64_le(out + kPosTokenCountAt, h.token_count);
  store_u64_le(out + kPosDocCountAt, h.doc_count);
  store_u64_le(out + kPosPostingCountAt, h.posting_count);
  store_u64_le(out + kPosDocsSizeAt, h.docs_size);
  store_u64_le(out + kPosTextSizeAt, h.text_size);
}

// Whether the kPosHeaderSize bytes at `p` begin with the magic and the version this
// code reads.
inline bool pos_header_known(const std::byte* p) {
  return std::memcmp(p, kPosMagic, sizeof kPosMagic) == 0 &&
         load_u32_le(p + kPosVersionAt) == kPosVersion;
}

// The counts of the header at `p`, unchecked.
inline PosHeader decode_pos_header(const std::byte* p) {
  PosHeader h;
  h.token_count = load_u64_le(p + kPosTokenCountAt);
  h.doc_count = load_u64_le(p + kPosDocCountAt);
  h.posting_count = load_u64_le(p + kPosPostingCountAt);
  h.docs_size = load_u64_le(p + kPosDocsSizeAt);
  h.text_size = load_u64_le(p + kPosTextSizeAt);
  return h;
}

}  // namespace mirta::index_format
