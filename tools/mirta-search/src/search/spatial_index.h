// Reads the spatial index (layout in index_format/spatial_index_format.h) and finds the
// documents nearest a point: a best-first walk of the implicit k-d tree, nodes ordered
// by a lower bound of the great-circle distance to their box, so documents come out
// nearest first and the walk stops after the last one wanted. Views into the file's
// bytes; immutable, any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "index_format/spatial_index_format.h"
#include "search/search_filters.h"

namespace mirta::search {

inline constexpr const char* kSpatialCorrupt = "spatial index is corrupt";
inline constexpr const char* kSpatialMismatch =
    "spatial index does not belong to these index files; rebuild the index with `mirta-index`";

struct NearbyDoc {
  uint32_t doc = 0;
  double distance_m = 0;
};

class SpatialIndex {
 public:
  // Checks the header and that the records fill the file exactly.
  static Result<SpatialIndex> parse(std::span<const std::byte> bytes);

  uint64_t count() const { return header_.count; }
  uint64_t docs_size() const { return header_.docs_size; }

  // Up to `limit` documents that `filters` admit within `radius_m` (inclusive) of the
  // point, nearest first by the distance of the search bias, ties by document number.
  // `out` is replaced.
  void nearest(double latitude, double longitude, double radius_m, size_t limit,
               const SearchFilters& filters, std::vector<NearbyDoc>& out) const;

 private:
  index_format::SpatialRecord record(uint64_t i) const {
    return index_format::decode_spatial_record(records_ + i * index_format::kSpatialRecordSize);
  }

  index_format::SpatialHeader header_;
  const std::byte* records_ = nullptr;
};

// A lower bound, in metres, of the great-circle distance from the point to any position
// in the box (degrees, west <= east, not across the antimeridian). Exposed for tests.
double box_distance_bound_m(double latitude, double longitude, double west, double south,
                            double east, double north);

}  // namespace mirta::search
