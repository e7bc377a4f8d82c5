// Layout of the token dictionary that mirta-index writes beside the lexical bucket
// files and the autocomplete search reads. Shared by writer and reader; constants only.
//
// All integers little-endian. Sections follow one another without gaps:
//   header        kDictHeaderSize bytes (magic, version, counts, docs/text file sizes)
//   bucket table  256 x (u64 size, u64 FNV-1a 64 hash) of the ".bin" files it was built with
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

namespace mirta::search {

inline constexpr const char* kTokenDictionaryFileName = "core-search-token-dictionary.bin";

inline constexpr char kDictMagic[8] = {'M', 'I', 'R', 'T', 'A', 'D', 'I', 'C'};
inline constexpr uint32_t kDictVersion = 1;
inline constexpr size_t kDictBuckets = 256;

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
inline constexpr size_t kDictBucketTableSize = kDictBuckets * kDictBucketEntrySize;

// Token entry field offsets.
inline constexpr size_t kDictEntryBinOffsetAt = 0;    // u64: the entry in its bucket's ".bin"
inline constexpr size_t kDictEntryImpactStartAt = 8;  // u64: first element in the impact lists
inline constexpr size_t kDictEntryNameOffsetAt = 16;  // u32: into the names section
inline constexpr size_t kDictEntryCountAt = 20;       // u32: posting count
inline constexpr size_t kDictEntryNameLengthAt = 24;  // u16
inline constexpr size_t kDictEntryBucketAt = 26;      // u8
inline constexpr size_t kDictTokenEntrySize = 32;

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
inline constexpr uint32_t doc_info_extra_repeats(uint32_t info) { return (info >> kDictRepeatShift) & 7; }

}  // namespace mirta::search
