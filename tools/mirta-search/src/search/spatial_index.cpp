#include "search/spatial_index.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core_search/geo_bias.h"

namespace mirta::search {

using namespace index_format;

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kEarthRadiusM = 6371000;
// The bound and a document's own distance are computed along different paths; taking a
// millimetre and a millionth off the bound keeps it below the distance whatever the
// rounding, so a node is always opened before a document it could tie with.
constexpr double kBoundSlackM = 1e-3;
constexpr double kBoundSlackRatio = 1e-6;
// The same for the haversine term of a distance (between 0 and 1).
constexpr double kTermSlackRatio = 1e-9;
constexpr double kTermSlackAbs = 1e-18;
constexpr double kHalfPi = 1.5707963267948966;

// The haversine distance of the search bias, in double precision throughout.
double distance_m(double lat, double lon, double to_lat, double to_lon) {
  const double sin_phi = std::sin((to_lat - lat) * kDegToRad / 2);
  const double sin_lambda = std::sin((to_lon - lon) * kDegToRad / 2);
  const double a = sin_phi * sin_phi + std::cos(lat * kDegToRad) * std::cos(to_lat * kDegToRad) *
                                           sin_lambda * sin_lambda;
  return 2 * std::atan2(std::sqrt(a), std::sqrt(std::max(1 - a, 0.0))) * kEarthRadiusM;
}

struct Box {
  float west;
  float south;
  float east;
  float north;
};

// The halves of a node's box on either side of its median, split along `axis` (0:
// longitude, 1: latitude) as the tree was built.
std::pair<Box, Box> split_at(const Box& box, uint8_t axis, const SpatialRecord& median) {
  Box low = box;
  Box high = box;
  if (axis == 0) {
    low.east = high.west = median.longitude;
  } else {
    low.north = high.south = median.latitude;
  }
  return {low, high};
}

// One entry of the walk: a range of records with its box, or one document.
struct Item {
  double key;      // a lower bound for a range, the distance for a document
  uint32_t first;  // a range [first, last]; a document: its number in `first`
  uint32_t last;
  Box box;
  uint8_t axis;
  bool is_doc;
};

// Heap order: smaller key first; at equal keys ranges before documents (a range may
// hold a document at exactly that distance with a smaller number), then document order.
bool comes_after(const Item& a, const Item& b) {
  if (a.key != b.key) return a.key > b.key;
  if (a.is_doc != b.is_doc) return a.is_doc;
  return a.first > b.first;
}

bool box_meets_filter(const Box& node, const proto::BoundingBox& f) {
  if (node.north < f.south || node.south > f.north) return false;
  if (f.west <= f.east) return node.east >= f.west && node.west <= f.east;
  return node.east >= f.west || node.west <= f.east;
}

// Whether every position in the node's box lies in the filter's box (edges included).
bool box_inside_filter(const Box& node, const proto::BoundingBox& f) {
  if (node.south < f.south || node.north > f.north) return false;
  if (f.west <= f.east) return node.west >= f.west && node.east <= f.east;
  return node.west >= f.west || node.east <= f.east;
}

// When a box's size is only bounded, nodes of fewer records than the index's count over
// this count whole: the walk then opens a few thousand nodes at most, wherever the box
// lies, and a box of a small index is bounded closely.
constexpr uint64_t kCoarseParts = 512;

}  // namespace

double box_distance_bound_m(double lat, double lon, double west, double south, double east,
                            double north) {
  double d;
  if (lon >= west && lon <= east) {
    if (lat < south) {
      d = (south - lat) * kDegToRad * kEarthRadiusM;
    } else if (lat > north) {
      d = (lat - north) * kDegToRad * kEarthRadiusM;
    } else {
      return 0;
    }
  } else {
    // The nearer meridian edge (sin² of half the difference, so across the antimeridian
    // too), then the nearest latitude on it: the vertex of the great circle through the
    // point when it lies on the edge, else an end of the edge.
    const double sw = std::sin((lon - west) * kDegToRad / 2);
    const double se = std::sin((lon - east) * kDegToRad / 2);
    const double edge = sw * sw <= se * se ? west : east;
    const double cos_dl = std::cos((lon - edge) * kDegToRad);
    const double vertex = cos_dl <= 0 ? (lat > 0 ? 90.0 : -90.0)
                                      : std::atan(std::tan(lat * kDegToRad) / cos_dl) / kDegToRad;
    if (vertex > south && vertex < north) {
      d = distance_m(lat, lon, vertex, edge);
    } else {
      d = std::min(distance_m(lat, lon, south, edge), distance_m(lat, lon, north, edge));
    }
  }
  return std::max(0.0, d - kBoundSlackM - d * kBoundSlackRatio);
}

Result<SpatialIndex> SpatialIndex::parse(std::span<const std::byte> bytes) {
  const auto corrupt = [](const char* what) {
    return Error(std::string(kSpatialCorrupt) + ": " + what);
  };
  if (bytes.size() < kSpatialHeaderSize) return corrupt("shorter than its header");
  if (!spatial_magic_matches(bytes.data())) return corrupt("not a spatial index");
  if (load_u32_le(bytes.data() + kSpatialVersionAt) != kSpatialVersion) {
    return corrupt("unknown version");
  }
  SpatialIndex index;
  index.header_ = decode_spatial_header(bytes.data());
  const uint64_t room = (bytes.size() - kSpatialHeaderSize) / kSpatialRecordSize;
  if (index.header_.count != room ||
      (bytes.size() - kSpatialHeaderSize) % kSpatialRecordSize != 0) {
    return corrupt("records do not fill the file");
  }
  if (index.header_.count > uint64_t{UINT32_MAX}) return corrupt("too many records");
  if (index.header_.leaf_size == 0) return corrupt("leaf size 0");
  index.records_ = bytes.data() + kSpatialHeaderSize;
  return index;
}

void SpatialIndex::nearest(double lat, double lon, double radius_m, size_t limit,
                           const SearchFilters& filters, std::vector<NearbyDoc>& out) const {
  out.clear();
  if (header_.count == 0 || limit == 0) return;
  thread_local std::vector<Item> heap;
  heap.clear();
  const auto push = [&](const Item& item) {
    heap.push_back(item);
    std::push_heap(heap.begin(), heap.end(), comes_after);
  };
  // The distances of the `limit` nearest documents met so far (a max-heap): once there
  // are that many, nothing farther than the farthest of them can be in the answer, so
  // the reach shrinks from the radius to that distance. Equal distances stay within
  // reach, for the document order to decide.
  thread_local std::vector<double> nearest_met;
  nearest_met.clear();
  double reach = radius_m;
  // The haversine's inner term grows with the distance: a document whose term is above
  // that of the reach is out of reach, told without the arc tangent and square roots
  // that most documents of a far walk would cost. The slack (far above rounding) keeps
  // every document within reach, which the full distance then decides.
  const double cos_lat = std::cos(lat * kDegToRad);
  const auto term_of = [](double metres) {
    const double s = std::sin(std::min(metres / (2 * kEarthRadiusM), kHalfPi));
    return s * s * (1 + kTermSlackRatio) + kTermSlackAbs;
  };
  double reach_term = term_of(reach);
  const auto met = [&](double d) {
    if (nearest_met.size() < limit) {
      nearest_met.push_back(d);
      std::push_heap(nearest_met.begin(), nearest_met.end());
      if (nearest_met.size() < limit) return;
    } else if (d < nearest_met.front()) {
      std::pop_heap(nearest_met.begin(), nearest_met.end());
      nearest_met.back() = d;
      std::push_heap(nearest_met.begin(), nearest_met.end());
    } else {
      return;
    }
    reach = std::min(radius_m, nearest_met.front());
    reach_term = term_of(reach);
  };
  const core_search::SearchBias from{lat, lon, radius_m};
  const auto& filter_box = filters.box();
  const auto push_range = [&](uint32_t first, uint32_t last, uint8_t axis, const Box& box) {
    if (filter_box && !box_meets_filter(box, *filter_box)) return;
    const double bound = box_distance_bound_m(lat, lon, box.west, box.south, box.east, box.north);
    if (bound <= reach) push({bound, first, last, box, axis, false});
  };
  const auto push_doc = [&](const SpatialRecord& r) {
    // The latitude difference alone already puts most of a leaf out of reach, without
    // the trigonometry of the full distance.
    const double meridian = std::abs(r.latitude - lat) * kDegToRad * kEarthRadiusM;
    if (meridian - kBoundSlackM - meridian * kBoundSlackRatio > reach) return;
    const double sin_phi = std::sin((r.latitude - lat) * kDegToRad / 2);
    const double sin_lambda = std::sin((r.longitude - lon) * kDegToRad / 2);
    const double term =
        sin_phi * sin_phi + cos_lat * std::cos(r.latitude * kDegToRad) * sin_lambda * sin_lambda;
    if (term > reach_term) return;
    if (!filters.admits(r.attr1, r.attr3, r.latitude, r.longitude)) return;
    const double d = core_search::bias_distance_m(r.latitude, r.longitude, from);
    if (d <= reach) {
      push({d, r.doc, r.doc, Box{}, 0, true});
      met(d);
    }
  };
  push_range(0, static_cast<uint32_t>(header_.count - 1), 0,
             Box{header_.west, header_.south, header_.east, header_.north});
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), comes_after);
    const Item item = heap.back();
    heap.pop_back();
    if (item.is_doc) {
      out.push_back({item.first, item.key});
      if (out.size() == limit) break;
      continue;
    }
    if (item.key > reach) continue;  // pushed before the reach shrank below it
    if (item.last - item.first <= header_.leaf_size) {
      for (uint64_t i = item.first; i <= item.last; ++i) push_doc(record(i));
      continue;
    }
    const uint32_t m = item.first + (item.last - item.first) / 2;
    const SpatialRecord median = record(m);
    push_doc(median);
    const uint8_t next_axis = 1 - item.axis;
    const auto [low, high] = split_at(item.box, item.axis, median);
    if (m > item.first) push_range(item.first, m - 1, next_axis, low);
    push_range(m + 1, item.last, next_axis, high);
  }
}

}  // namespace mirta::search

namespace mirta::search {

template <class Whole, class One>
void SpatialIndex::walk_box(const SearchFilters& filters, uint32_t coarse, Whole whole,
                            One one) const {
  if (header_.count == 0) return;
  struct Range {
    uint32_t first;
    uint32_t last;  // inclusive
    uint8_t axis;
    Box box;
  };
  const proto::BoundingBox& f = *filters.box();
  thread_local std::vector<Range> stack;
  stack.clear();
  stack.push_back({0, static_cast<uint32_t>(header_.count - 1), 0,
                   Box{header_.west, header_.south, header_.east, header_.north}});
  while (!stack.empty()) {
    const Range r = stack.back();
    stack.pop_back();
    if (!box_meets_filter(r.box, f)) continue;
    if (r.last - r.first < coarse || box_inside_filter(r.box, f)) {
      if (!whole(r.first, r.last)) return;
      continue;
    }
    if (r.last - r.first <= header_.leaf_size) {
      for (uint64_t i = r.first; i <= r.last; ++i) {
        const SpatialRecord rec = record(i);
        if (filters.in_box(rec.latitude, rec.longitude) && !one(rec)) return;
      }
      continue;
    }
    const uint32_t m = r.first + (r.last - r.first) / 2;
    const SpatialRecord median = record(m);
    if (filters.in_box(median.latitude, median.longitude) && !one(median)) return;
    const auto [low, high] = split_at(r.box, r.axis, median);
    const uint8_t next_axis = 1 - r.axis;
    if (m > r.first) stack.push_back({r.first, m - 1, next_axis, low});
    stack.push_back({m + 1, r.last, next_axis, high});
  }
}

bool SpatialIndex::docs_in_box(const SearchFilters& filters, uint64_t most,
                               std::vector<uint32_t>& out) const {
  bool over = false;
  walk_box(
      filters, 0,
      [&](uint32_t first, uint32_t last) {
        if (uint64_t{last} - first + 1 > most - out.size()) return !(over = true);
        for (uint64_t i = first; i <= last; ++i) out.push_back(record(i).doc);
        return true;
      },
      [&](const SpatialRecord& r) {
        if (out.size() == most) return !(over = true);
        out.push_back(r.doc);
        return true;
      });
  return !over;
}

bool SpatialIndex::box_may_hold_at_most(const SearchFilters& filters, uint64_t most) const {
  uint64_t count = 0;
  const uint64_t coarse = std::max<uint64_t>(header_.leaf_size, header_.count / kCoarseParts);
  walk_box(
      filters, static_cast<uint32_t>(std::min<uint64_t>(coarse, UINT32_MAX)),
      [&](uint32_t first, uint32_t last) {
        count += uint64_t{last} - first + 1;
        return count <= most;
      },
      [&](const SpatialRecord&) { return ++count <= most; });
  return count <= most;
}

}  // namespace mirta::search
