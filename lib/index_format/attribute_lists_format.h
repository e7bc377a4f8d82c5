// Layout of the attribute lists that mirta-index writes beside the lexical bucket files:
// for every attr1 value and every attr3 value that some document holds, the ascending
// numbers of the documents holding it. A search filtered to a few values finds its
// qualifying documents there instead of on every candidate's record. Every document is
// in one attr1 list and one attr3 list: 8 bytes per document, plus 16 per distinct value.
// Pure; thread-safe.
//
// Little-endian. Header (kAttrHeaderSize bytes):
//   0 magic "MIRTAATR" | 8 u32 version | 12 u32 0 | 16 u64 document count |
//   24 u64 size of the docs file it was built from | 32 u32 attr1 values |
//   36 u32 attr3 values | 40 u64 0
// Then the value entries, attr1 ones then attr3 ones, each ascending by value
// (kAttrEntrySize bytes): 0 u32 value | 4 u32 count | 8 u64 first element.
// Then 2 x document count u32 document numbers: the attr1 lists, then the attr3 lists,
// each list where its entry says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/little_endian.h"

namespace mirta::index_format {

inline constexpr const char* kAttributeListsFileName = "core-search-attribute-lists.bin";

inline constexpr char kAttrMagic[8] = {'M', 'I', 'R', 'T', 'A', 'A', 'T', 'R'};
inline constexpr uint32_t kAttrVersion = 1;

inline constexpr size_t kAttrVersionAt = 8;
inline constexpr size_t kAttrDocCountAt = 16;
inline constexpr size_t kAttrDocsSizeAt = 24;
inline constexpr size_t kAttrAttr1ValuesAt = 32;
inline constexpr size_t kAttrAttr3ValuesAt = 36;
inline constexpr size_t kAttrHeaderSize = 48;

inline constexpr size_t kAttrEntryValueAt = 0;
inline constexpr size_t kAttrEntryCountAt = 4;
inline constexpr size_t kAttrEntryFirstAt = 8;
inline constexpr size_t kAttrEntrySize = 16;
inline constexpr size_t kAttrDocSize = 4;

struct AttrHeader {
  uint64_t doc_count = 0;
  uint64_t docs_size = 0;
  uint32_t attr1_values = 0;
  uint32_t attr3_values = 0;
};

struct AttrEntry {
  uint32_t value = 0;
  uint32_t count = 0;
  uint64_t first = 0;
};

// The size a file with this header must have.
inline uint64_t attr_file_size(const AttrHeader& h) {
  return kAttrHeaderSize + (uint64_t{h.attr1_values} + h.attr3_values) * kAttrEntrySize +
         2 * h.doc_count * kAttrDocSize;
}

inline void encode_attr_header(const AttrHeader& h, std::byte* out) {
  std::memset(out, 0, kAttrHeaderSize);
  std::memcpy(out, kAttrMagic, sizeof kAttrMagic);
  store_u32_le(out + kAttrVersionAt, kAttrVersion);
  store_u64_le(out + kAttrDocCountAt, h.doc_count);
  store_u64_le(out + kAttrDocsSizeAt, h.docs_size);
  store_u32_le(out + kAttrAttr1ValuesAt, h.attr1_values);
  store_u32_le(out + kAttrAttr3ValuesAt, h.attr3_values);
}

// Whether the header at `p` has the magic and the version this code reads.
inline bool attr_header_known(const std::byte* p) {
  return std::memcmp(p, kAttrMagic, sizeof kAttrMagic) == 0 &&
         load_u32_le(p + kAttrVersionAt) == kAttrVersion;
}

inline AttrHeader decode_attr_header(const std::byte* p) {
  AttrHeader h;
  h.doc_count = load_u64_le(p + kAttrDocCountAt);
  h.docs_size = load_u64_le(p + kAttrDocsSizeAt);
  h.attr1_values = load_u32_le(p + kAttrAttr1ValuesAt);
  h.attr3_values = load_u32_le(p + kAttrAttr3ValuesAt);
  return h;
}

inline void encode_attr_entry(const AttrEntry& e, std::byte* out) {
  store_u32_le(out + kAttrEntryValueAt, e.value);
  store_u32_le(out + kAttrEntryCountAt, e.count);
  store_u64_le(out + kAttrEntryFirstAt, e.first);
}

inline AttrEntry decode_attr_entry(const std::byte* p) {
  return {load_u32_le(p + kAttrEntryValueAt), load_u32_le(p + kAttrEntryCountAt),
          load_u64_le(p + kAttrEntryFirstAt)};
}

}  // namespace mirta::index_format
