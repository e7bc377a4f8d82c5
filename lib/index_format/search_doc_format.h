// The docs file: one 28-byte record per document, document number n at byte 28 * n, no
// header or trailer. All fields little-endian:
//   0 u64 id | 8 f32 latitude | 12 f32 longitude | 16 u8 attr1 | 17 u8 attr2 |
//   18 u16 attr3 (kNoAttr3: none) | 20 u32 text offset | 24 u32 text length
// The text offset and length address the text file (text_file_format.h).
// Pure; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/little_endian.h"

namespace mirta::index_format {

inline constexpr size_t kSearchDocSize = 28;
inline constexpr uint16_t kNoAttr3 = 0xFFFF;

inline constexpr size_t kSearchDocIdAt = 0;
inline constexpr size_t kSearchDocLatitudeAt = 8;
inline constexpr size_t kSearchDocLongitudeAt = 12;
inline constexpr size_t kSearchDocAttr1At = 16;
inline constexpr size_t kSearchDocAttr2At = 17;
inline constexpr size_t kSearchDocAttr3At = 18;
inline constexpr size_t kSearchDocTextOffsetAt = 20;
inline constexpr size_t kSearchDocTextLengthAt = 24;
static_assert(kSearchDocTextLengthAt + 4 == kSearchDocSize, "the fields fill the record");

struct SearchDoc {
  uint64_t id = 0;
  float latitude = 0;
  float longitude = 0;
  uint8_t attr1 = 0;
  uint8_t attr2 = 0;
  uint16_t attr3 = 0;
  uint32_t text_offset = 0;
  uint32_t text_length = 0;
};

// Writes the record's kSearchDocSize bytes at `out`.
inline void encode_search_doc(const SearchDoc& doc, std::byte* out) {
  store_u64_le(out + kSearchDocIdAt, doc.id);
  store_f32_le(out + kSearchDocLatitudeAt, doc.latitude);
  store_f32_le(out + kSearchDocLongitudeAt, doc.longitude);
  out[kSearchDocAttr1At] = std::byte{doc.attr1};
  out[kSearchDocAttr2At] = std::byte{doc.attr2};
  store_u16_le(out + kSearchDocAttr3At, doc.attr3);
  store_u32_le(out + kSearchDocTextOffsetAt, doc.text_offset);
  store_u32_le(out + kSearchDocTextLengthAt, doc.text_length);
}

// Reads the record at `record` (kSearchDocSize bytes). Inline: the search decodes one
// record per candidate.
inline SearchDoc decode_search_doc(const std::byte* record) {
  SearchDoc doc;
  doc.id = load_u64_le(record + kSearchDocIdAt);
  doc.latitude = load_f32_le(record + kSearchDocLatitudeAt);
  doc.longitude = load_f32_le(record + kSearchDocLongitudeAt);
  doc.attr1 = static_cast<uint8_t>(record[kSearchDocAttr1At]);
  doc.attr2 = static_cast<uint8_t>(record[kSearchDocAttr2At]);
  doc.attr3 = load_u16_le(record + kSearchDocAttr3At);
  doc.text_offset = load_u32_le(record + kSearchDocTextOffsetAt);
  doc.text_length = load_u32_le(record + kSearchDocTextLengthAt);
  return doc;
}

}  // namespace mirta::index_format
