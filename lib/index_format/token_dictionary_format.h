// Layout of the token dictionary that mirta-index writes beside the lexical bucket
// files and the autocomplete search reads: its constants and the encoding of its
// fixed-size parts. Pure; thread-safe.
//
// All integers little-endian. Sections follow one another without gaps:
//   header        kDictHeaderSize bytes (magic, version, counts, docs/text file sizes)
//   bucket table  256 x (u64 size, u64 FNV-1a 64 hash) of the ".bin" files it was built with
//                 (fnv1a.h)
//   tokens        token_count x kDictTokenEntrySize, ascending by key bytes
//   names         names_size bytes, the keys back to back
//   doc info      doc_count x u32: character count (low 24 bits, saturating) and the
//                 extra occurrences of the doc's most repeated token, capped at 4 (bits 24..26)
//   initials      doc_count x u64: per document, bit word_initial_bit(c) set for the
//                 first character c of every word of its lowercased text (one-character
//                 words included). A whole query of several words can only occur in a
//                 text whose words begin with the initials of the query's later words.
//   impact lists  impact_count x u32 document numbers; per token, its postings ordered by
//                 impact_key(chars, repeats, 1) descending, then document number ascending
//   repeats       impact_count x u8, beside each impact list element: the most extra
//                 occurrences (capped at 4) of any token of that document that begins
//                 with the same two characters as this token. Any completion of a prefix
//                 of 2 or more characters of this token begins so too, so this bounds the
//                 repeat bonus of whichever completion the document is scored with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/little_endian.h"
#include "index_format/lexical_bucket_format.h"

namespace mirta::index_format {

inline constexpr const char* kTokenDictionaryFileName = "core-search-token-dictionary.bin";

inline constexpr char kDictMagic[8] = {'M', 'I', 'R', 'T', 'A', 'D', 'I', 'C'};
inline constexpr uint32_t kDictVersion = 1;
inline constexpr size_t kDictBuckets = kLexicalBucketCount;

// Header field offsets.
inline constexpr size_t kDictVersionAt = 8;
inline constexpr size_t kDictTokenCountAt = 16;
inline constexpr size_t kDictDocCountAt = 24;
inline constexpr size_t kDictNamesSizeAt = 32;
inline constexpr size_t kDictImpactCountAt = 40;
inline constexpr size_t kDictDocsSizeAt = 48;
inline constexpr size_t kDictTextSizeAt = 56;
inline constexpr size_t kDictHeaderSize = 64;
inline constexpr size_t kDictBucketEntrySize = 16;
inline constexpr size_t kDictBucketSizeAt = 0;  // u64
inline constexpr size_t kDictBucketHashAt = 8;  // u64
inline constexpr size_t kDictBucketTableSize = kDictBuckets * kDictBucketEntrySize;

// Token entry field offsets.
inline constexpr size_t kDictEntryBinOffsetAt = 0;    // u64: the entry in its bucket's ".bin"
inline constexpr size_t kDictEntryImpactStartAt = 8;  // u64: first element in the impact lists
inline constexpr size_t kDictEntryNameOffsetAt = 16;  // u32: into the names section
inline constexpr size_t kDictEntryCountAt = 20;       // u32: posting count
inline constexpr size_t kDictEntryNameLengthAt = 24;  // u16
inline constexpr size_t kDictEntryBucketAt = 26;      // u8
inline constexpr size_t kDictTokenEntrySize = 32;

// Element sizes of the per-document and per-posting sections.
inline constexpr size_t kDictDocInfoSize = 4;   // u32
inline constexpr size_t kDictInitialsSize = 8;  // u64
inline constexpr size_t kDictImpactSize = 4;    // u32 document number
inline constexpr size_t kDictRepeatsSize = 1;   // u8

inline constexpr uint32_t kDictCharsMask = 0xFFFFFF;
inline constexpr unsigned kDictRepeatShift = 24;
inline constexpr uint32_t kDictMaxExtraRepeats = 4;
// Tokens compared for the repeats section: their first two characters.
inline constexpr size_t kRepeatClassChars = 2;

// What a document can add to a one-token score beyond the fixed bonuses, in 1/180
// points: 0.35 per extra repeat is 63/180, and the length penalty is chars/180 up to
// 540/180. Higher keys come first in an impact list.
inline constexpr int64_t kRepeatKeyStep = 63;
inline constexpr uint32_t kPenaltyCapChars = 540;

inline int64_t impact_key(uint32_t chars, uint32_t extra_repeats, uint64_t and_tokens) {
  const uint32_t penalty_chars = chars < kPenaltyCapChars ? chars : kPenaltyCapChars;
  return static_cast<int64_t>(and_tokens) * kRepeatKeyStep * static_cast<int64_t>(extra_repeats) -
         static_cast<int64_t>(penalty_chars);
}

// A 64-bit signature bit for a word's first character (Fibonacci hashing).
inline constexpr uint64_t word_initial_bit(char32_t c) {
  return uint64_t{1} << ((static_cast<uint32_t>(c) * 0x9E3779B1u) >> 26);
}

inline constexpr uint32_t doc_info_chars(uint32_t info) { return info & kDictCharsMask; }
inline constexpr uint32_t doc_info_extra_repeats(uint32_t info) {
  return (info >> kDictRepeatShift) & 7;
}

struct DictHeader {
  uint64_t token_count = 0;
  uint64_t doc_count = 0;
  uint64_t names_size = 0;
  uint64_t impact_count = 0;
  uint64_t docs_size = 0;
  uint64_t text_size = 0;
};

// Writes the kDictHeaderSize bytes of the header, magic and version included, at `out`.
inline void encode_dict_header(const DictHeader& h, std::byte* out) {
  std::memset(out, 0, kDictHeaderSize);
  std::memcpy(out, kDictMagic, sizeof kDictMagic);
  store_u32_le(out + kDictVersionAt, kDictVersion);
  store_u64_le(out + kDictTokenCountAt, h.token_count);
  store_u64_le(out + kDictDocCountAt, h.doc_count);
  store_u64_le(out + kDictNamesSizeAt, h.names_size);
  store_u64_le(out + kDictImpactCountAt, h.impact_count);
  store_u64_le(out + kDictDocsSizeAt, h.docs_size);
  store_u64_le(out + kDictTextSizeAt, h.text_size);
}

// Whether the header at `p` has the magic and the version this code reads.
inline bool dict_magic_matches(const std::byte* p) {
  return std::memcmp(p, kDictMagic, sizeof kDictMagic) == 0;
}
inline bool dict_version_matches(const std::byte* p) {
  return load_u32_le(p + kDictVersionAt) == kDictVersion;
}

// The counts of the header at `p` (kDictHeaderSize bytes), unchecked.
inline DictHeader decode_dict_header(const std::byte* p) {
  DictHeader h;
  h.token_count = load_u64_le(p + kDictTokenCountAt);
  h.doc_count = load_u64_le(p + kDictDocCountAt);
  h.names_size = load_u64_le(p + kDictNamesSizeAt);
  h.impact_count = load_u64_le(p + kDictImpactCountAt);
  h.docs_size = load_u64_le(p + kDictDocsSizeAt);
  h.text_size = load_u64_le(p + kDictTextSizeAt);
  return h;
}

// One row of the bucket table.
inline void encode_dict_bucket(uint64_t size, uint64_t hash, std::byte* out) {
  store_u64_le(out + kDictBucketSizeAt, size);
  store_u64_le(out + kDictBucketHashAt, hash);
}

struct DictTokenEntry {
  uint64_t bin_offset = 0;
  uint64_t impact_start = 0;
  uint32_t name_offset = 0;
  uint32_t count = 0;
  uint16_t name_length = 0;
  uint8_t bucket = 0;
};

// Writes the kDictTokenEntrySize bytes of a token entry at `out`.
inline void encode_dict_token_entry(const DictTokenEntry& e, std::byte* out) {
  std::memset(out, 0, kDictTokenEntrySize);
  store_u64_le(out + kDictEntryBinOffsetAt, e.bin_offset);
  store_u64_le(out + kDictEntryImpactStartAt, e.impact_start);
  store_u32_le(out + kDictEntryNameOffsetAt, e.name_offset);
  store_u32_le(out + kDictEntryCountAt, e.count);
  store_u16_le(out + kDictEntryNameLengthAt, e.name_length);
  out[kDictEntryBucketAt] = std::byte{e.bucket};
}

// The token entry at `p`, unchecked.
inline DictTokenEntry decode_dict_token_entry(const std::byte* p) {
  DictTokenEntry e;
  e.bin_offset = load_u64_le(p + kDictEntryBinOffsetAt);
  e.impact_start = load_u64_le(p + kDictEntryImpactStartAt);
  e.name_offset = load_u32_le(p + kDictEntryNameOffsetAt);
  e.count = load_u32_le(p + kDictEntryCountAt);
  e.name_length = load_u16_le(p + kDictEntryNameLengthAt);
  e.bucket = static_cast<uint8_t>(p[kDictEntryBucketAt]);
  return e;
}

}  // namespace mirta::index_format
