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

  // Appends to `out` the documents of the records in the box of `filters` (which must
  // have one), in no particular order, unless they are more than `most`: false then, as
  // soon as the walk has met that many. Nodes wholly inside the box count before they are
  // read, so a large box is told at once.
  bool docs_in_box(const SearchFilters& filters, uint64_t most, std::vector<uint32_t>& out) const;
  // Whether the box may hold at most `most` records, told from the larger nodes alone: a
  // false answer can be wrong, a true one never is. Reads no record of a small node.
  bool box_may_hold_at_most(const SearchFilters& filters, uint64_t most) const;

 private:
  // Walks the nodes that meet the box: `whole(first, last)` for a range of records wholly
  // inside it, or of fewer than `coarse` records, `one(record)` for a record checked
  // alone; stops when either returns false.
  template <class Whole, class One>
  void walk_box(const SearchFilters& filters, uint32_t coarse, Whole whole, One one) const;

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
