// Layout of the spatial index that mirta-index writes beside the lexical bucket files
// and the reverse lookup reads: a static k-d tree over the documents' positions, kept
// implicit. The records are ordered so that, for every range [l, r] longer than a
// leaf, the median m = (l + r) / 2 splits it on longitude (even depth) or latitude
// (odd depth): [l, m - 1] holds no greater coordinate, [m + 1, r] no smaller one. The
// tree costs nothing beyond the records: 16 bytes per document. A k-d tree rather than
// a grid, since the same walk serves 1 m and 20,000 km radii, and its bounding boxes
// give exact distance bounds at the poles and across the antimeridian. Pure; thread-safe.
//
// Little-endian. Header (kSpatialHeaderSize bytes):
//   0 magic "MIRTASPX" | 8 u32 version | 12 u32 leaf size | 16 u64 record count |
//   24 u64 size of the docs file it was built from |
//   32 f32 west | 36 f32 south | 40 f32 east | 44 f32 north (the box of all records)
// Then record count x kSpatialRecordSize:
//   0 u32 document number | 4 f32 latitude | 8 f32 longitude | 12 u8 attr1 | 13 u8 0 |
//   14 u16 attr3
// Documents whose position is not finite or lies outside -90..90, -180..180 are left
// out: no distance to them is meaningful.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "base/little_endian.h"

namespace mirta::index_format {

inline constexpr const char* kSpatialIndexFileName = "core-search-spatial-index.bin";

inline constexpr char kSpatialMagic[8] = {'M', 'I', 'R', 'T', 'A', 'S', 'P', 'X'};
inline constexpr uint32_t kSpatialVersion = 1;
// Ranges of at most this many records are scanned whole: small enough that a leaf costs
// a few microseconds of distance computations, large enough to keep the tree shallow.
inline constexpr uint32_t kSpatialLeafSize = 64;

inline constexpr size_t kSpatialVersionAt = 8;
inline constexpr size_t kSpatialLeafSizeAt = 12;
inline constexpr size_t kSpatialCountAt = 16;
inline constexpr size_t kSpatialDocsSizeAt = 24;
inline constexpr size_t kSpatialWestAt = 32;
inline constexpr size_t kSpatialSouthAt = 36;
inline constexpr size_t kSpatialEastAt = 40;
inline constexpr size_t kSpatialNorthAt = 44;
inline constexpr size_t kSpatialHeaderSize = 48;

inline constexpr size_t kSpatialDocAt = 0;
inline constexpr size_t kSpatialLatitudeAt = 4;
inline constexpr size_t kSpatialLongitudeAt = 8;
inline constexpr size_t kSpatialAttr1At = 12;
inline constexpr size_t kSpatialAttr3At = 14;
inline constexpr size_t kSpatialRecordSize = 16;

struct SpatialRecord {
  uint32_t doc = 0;
  float latitude = 0;
  float longitude = 0;
  uint8_t attr1 = 0;
  uint16_t attr3 = 0;
};

struct SpatialHeader {
  uint32_t leaf_size = kSpatialLeafSize;
  uint64_t count = 0;
  uint64_t docs_size = 0;
  float west = 0;
  float south = 0;
  float east = 0;
  float north = 0;
};

// Whether a document at this position belongs in the index.
bool spatial_position_indexable(float latitude, float longitude);

// Puts `records` into the k-d order described above, with leaves of `leaf_size`.
void order_spatial_records(std::span<SpatialRecord> records, uint32_t leaf_size);

// The header for `records` (in any order): their count and box.
SpatialHeader spatial_header_for(std::span<const SpatialRecord> records, uint64_t docs_size);

void encode_spatial_header(const SpatialHeader& header, std::byte* out);
inline bool spatial_magic_matches(const std::byte* p) {
  return std::memcmp(p, kSpatialMagic, sizeof kSpatialMagic) == 0;
}
// The header at `p` (kSpatialHeaderSize bytes); the magic and version are checked apart.
SpatialHeader decode_spatial_header(const std::byte* p);

inline void encode_spatial_record(const SpatialRecord& r, std::byte* out) {
  store_u32_le(out + kSpatialDocAt, r.doc);
  store_f32_le(out + kSpatialLatitudeAt, r.latitude);
  store_f32_le(out + kSpatialLongitudeAt, r.longitude);
  out[kSpatialAttr1At] = std::byte{r.attr1};
  out[kSpatialAttr1At + 1] = std::byte{0};
  store_u16_le(out + kSpatialAttr3At, r.attr3);
}

inline SpatialRecord decode_spatial_record(const std::byte* p) {
  SpatialRecord r;
  r.doc = load_u32_le(p + kSpatialDocAt);
  r.latitude = load_f32_le(p + kSpatialLatitudeAt);
  r.longitude = load_f32_le(p + kSpatialLongitudeAt);
  r.attr1 = static_cast<uint8_t>(p[kSpatialAttr1At]);
  r.attr3 = load_u16_le(p + kSpatialAttr3At);
  return r;
}

}  // namespace mirta::index_format
