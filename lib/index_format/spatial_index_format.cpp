/*
 * Builds the spatial index's pieces from in-memory records. Positions pass the indexable check
 * before they become records. order_spatial_records then rearranges the span in place into the
 * implicit k-d order, using an explicit stack of ranges that each carry the axis to split on; the
 * axis starts at longitude and flips at each level. spatial_header_for takes the count and
 * bounding box of the same records in any order, and the encode/decode pair moves that header to
 * and from its 48 little-endian bytes.
 */
#include "index_format/spatial_index_format.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace mirta::index_format {
namespace {

// Axis 0 is longitude and any other value is latitude, matching the longitude split at even depth.
float coordinate(const SpatialRecord& r, int axis) { return axis == 0 ? r.longitude : r.latitude; }

// Iterative, so a degenerate input cannot exhaust the stack.
struct Range {
  size_t left;
  size_t right;  // inclusive
  int axis;
};

}  // namespace

// The bounds are inclusive, so the poles and both sides of the antimeridian (±180) are kept.
bool spatial_position_indexable(float latitude, float longitude) {
  return std::isfinite(latitude) && std::isfinite(longitude) && latitude >= -90 && latitude <= 90 &&
         longitude >= -180 && longitude <= 180;
}

void order_spatial_records(std::span<SpatialRecord> records, uint32_t leaf_size) {
  if (records.empty()) return;
  std::vector<Range> stack{{0, records.size() - 1, 0}};
  while (!stack.empty()) {
    const Range r = stack.back();
    stack.pop_back();
    // A range is split only when right - left exceeds leaf_size. For example, with leaf_size 64,
    // [0, 100] splits at m = 50 into [0, 49] and [51, 100], and neither half is split again.
    if (r.right - r.left <= leaf_size) continue;
    const size_t m = (r.left + r.right) / 2;
    const int axis = r.axis;
    // Ties broken by document number, so the order depends on the records alone.
    std::nth_element(records.begin() + r.left, records.begin() + m, records.begin() + r.right + 1,
                     [axis](const SpatialRecord& a, const SpatialRecord& b) {
                       const float ca = coordinate(a, axis);
                       const float cb = coordinate(b, axis);
                       // The document number makes the comparison a strict total order, so equal
                       // coordinates still give one fixed arrangement.
                       return ca != cb ? ca < cb : a.doc < b.doc;
                     });
    // m equals left only for a two-record range, which only leaf_size 0 can reach; m - 1 would
    // then wrap around in size_t.
    if (m > r.left) stack.push_back({r.left, m - 1, 1 - axis});
    stack.push_back({m + 1, r.right, 1 - axis});
  }
}

SpatialHeader spatial_header_for(std::span<const SpatialRecord> records, uint64_t docs_size) {
  SpatialHeader h;
  h.count = records.size();
  h.docs_size = docs_size;
  // An empty span keeps a zero box with count 0, and leaf_size stays at its default.
  if (records.empty()) return h;
  // The box is seeded from the first record rather than from zero, so a box lying wholly in one
  // hemisphere is not stretched to 0.
  h.west = h.east = records.front().longitude;
  h.south = h.north = records.front().latitude;
  for (const SpatialRecord& r : records) {
    h.west = std::min(h.west, r.longitude);
    h.east = std::max(h.east, r.longitude);
    h.south = std::min(h.south, r.latitude);
    h.north = std::max(h.north, r.latitude);
  }
  return h;
}

// Every one of the 48 header bytes is written, so `out` must hold kSpatialHeaderSize bytes.
void encode_spatial_header(const SpatialHeader& h, std::byte* out) {
  std::memcpy(out, kSpatialMagic, sizeof kSpatialMagic);
  store_u32_le(out + kSpatialVersionAt, kSpatialVersion);
  store_u32_le(out + kSpatialLeafSizeAt, h.leaf_size);
  store_u64_le(out + kSpatialCountAt, h.count);
  store_u64_le(out + kSpatialDocsSizeAt, h.docs_size);
  store_f32_le(out + kSpatialWestAt, h.west);
  store_f32_le(out + kSpatialSouthAt, h.south);
  store_f32_le(out + kSpatialEastAt, h.east);
  store_f32_le(out + kSpatialNorthAt, h.north);
}

SpatialHeader decode_spatial_header(const std::byte* p) {
  SpatialHeader h;
  h.leaf_size = load_u32_le(p + kSpatialLeafSizeAt);
  h.count = load_u64_le(p + kSpatialCountAt);
  h.docs_size = load_u64_le(p + kSpatialDocsSizeAt);
  h.west = load_f32_le(p + kSpatialWestAt);
  h.south = load_f32_le(p + kSpatialSouthAt);
  h.east = load_f32_le(p + kSpatialEastAt);
  h.north = load_f32_le(p + kSpatialNorthAt);
  return h;
}

}  // namespace mirta::index_format
