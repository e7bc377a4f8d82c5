// The docs file: one fixed-size record per document, document number n at byte
// n * record size, no header or trailer. Two records share every field; the wide one
// adds the high half of the text offset, for text files past 4 GiB. Little-endian:
//   0 u64 id | 8 f32 latitude | 12 f32 longitude | 16 u8 attr1 | 17 u8 attr2 |
//   18 u16 attr3 (kNoAttr3: none) | 20 u32 text offset (low half) | 24 u32 text length
//   wide only: 28 u32 text offset, high half
// The text offset and length address the text file (text_file_format.h). An index uses
// one record throughout, named by its manifest (manifest_format.h). Pure; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/little_endian.h"

namespace mirta::index_format {

inline constexpr size_t kSearchDocSize = 28;
inline constexpr size_t kWideSearchDocSize = 32;
inline constexpr uint16_t kNoAttr3 = 0xFFFF;

inline constexpr size_t kSearchDocIdAt = 0;
inline constexpr size_t kSearchDocLatitudeAt = 8;
inline constexpr size_t kSearchDocLongitudeAt = 12;
inline constexpr size_t kSearchDocAttr1At = 16;
inline constexpr size_t kSearchDocAttr2At = 17;
inline constexpr size_t kSearchDocAttr3At = 18;
inline constexpr size_t kSearchDocTextOffsetAt = 20;
inline constexpr size_t kSearchDocTextLengthAt = 24;
inline constexpr size_t kSearchDocTextOffsetHighAt = 28;
static_assert(kSearchDocTextLengthAt + 4 == kSearchDocSize, "the fields fill the record");
static_assert(kSearchDocTextOffsetHighAt + 4 == kWideSearchDocSize, "the wide record adds one");

// Which record a docs file holds. Chosen once per index, so readers decide per index,
// not per document.
struct SearchDocLayout {
  size_t record_size = kSearchDocSize;
  bool wide = false;  // text offsets of 64 bits

  bool operator==(const SearchDocLayout&) const = default;
};

inline constexpr SearchDocLayout kNarrowDocs{kSearchDocSize, false};
inline constexpr SearchDocLayout kWideDocs{kWideSearchDocSize, true};

struct SearchDoc {
  uint64_t id = 0;
  float latitude = 0;
  float longitude = 0;
  uint8_t attr1 = 0;
  uint8_t attr2 = 0;
  uint16_t attr3 = 0;
  uint64_t text_offset = 0;
  uint32_t text_length = 0;
};

// Writes the record's layout.record_size bytes at `out`. The narrow record keeps the low
// 32 bits of the text offset: the writer checks that it fits first.
inline void encode_search_doc(const SearchDoc& doc, SearchDocLayout layout, std::byte* out) {
  store_u64_le(out + kSearchDocIdAt, doc.id);
  store_f32_le(out + kSearchDocLatitudeAt, doc.latitude);
  store_f32_le(out + kSearchDocLongitudeAt, doc.longitude);
  out[kSearchDocAttr1At] = std::byte{doc.attr1};
  out[kSearchDocAttr2At] = std::byte{doc.attr2};
  store_u16_le(out + kSearchDocAttr3At, doc.attr3);
  store_u32_le(out + kSearchDocTextOffsetAt, static_cast<uint32_t>(doc.text_offset));
  store_u32_le(out + kSearchDocTextLengthAt, doc.text_length);
  if (layout.wide) {
    store_u32_le(out + kSearchDocTextOffsetHighAt, static_cast<uint32_t>(doc.text_offset >> 32));
  }
}

// The text offset of the record at `record` (layout.record_size bytes).
inline uint64_t search_doc_text_offset(const std::byte* record, SearchDocLayout layout) {
  const uint64_t low = load_u32_le(record + kSearchDocTextOffsetAt);
  if (!layout.wide) return low;
  return low | uint64_t{load_u32_le(record + kSearchDocTextOffsetHighAt)} << 32;
}

// Reads the record at `record` (layout.record_size bytes). Inline: the search decodes one
// record per candidate.
inline SearchDoc decode_search_doc(const std::byte* record, SearchDocLayout layout) {
  SearchDoc doc;
  doc.id = load_u64_le(record + kSearchDocIdAt);
  doc.latitude = load_f32_le(record + kSearchDocLatitudeAt);
  doc.longitude = load_f32_le(record + kSearchDocLongitudeAt);
  doc.attr1 = static_cast<uint8_t>(record[kSearchDocAttr1At]);
  doc.attr2 = static_cast<uint8_t>(record[kSearchDocAttr2At]);
  doc.attr3 = load_u16_le(record + kSearchDocAttr3At);
  doc.text_offset = search_doc_text_offset(record, layout);
  doc.text_length = load_u32_le(record + kSearchDocTextLengthAt);
  return doc;
}

}  // namespace mirta::index_format
