#include "data/charger_store.h"

#include "log/log.h"

namespace mirta {
namespace {

// What a grid candidate costs against one station of the linear scan (cell lookup,
// a scattered read, the test and restoring store order): about 3 ns against 1 ns in
// bench/box_bench, rounded up in favour of the scan, which needs no estimate.
constexpr double kGridCostPerCandidate = 4;

}  // namespace

ChargerStore::ChargerStore(const std::vector<ChargerOverlayRecord>& records)
    : map_table_(records), attributes_(records) {
  positions_.reserve(records.size());
  for (const ChargerOverlayRecord& r : records) positions_.push_back({r.lat, r.lon});
  if (positions_.size() < (size_t{1} << 32)) {
    grid_ = ChargerGrid(positions_);
    quadtree_ = ChargerQuadtree(positions_);
    clusters_ = ChargerClusters(positions_, quadtree_, attributes_);
  }
}

Result<ChargerStore> ChargerStore::load(const std::string& path) {
  Result<std::vector<ChargerOverlayRecord>> records = load_charger_overlay_records(path);
  if (!records) return std::move(records).error();
  log::info("Loaded " + std::to_string(records->size()) + " charger records");
  return ChargerStore(*records);
}

std::vector<size_t> ChargerStore::select_in_box(const ChargerBox& box, size_t limit) const {
  std::vector<size_t> out;
  const size_t n = positions_.size();
  if (n < (size_t{1} << 32)) {
    // The scan stops at the limit-th match: with matches spread over the store, after
    // about n * limit / matches stations. The grid looks at every candidate, so it
    // cannot win once their cost passes a whole scan: no need to count further.
    const size_t enough = static_cast<size_t>(static_cast<double>(n) / kGridCostPerCandidate) + 1;
    const double candidates = static_cast<double>(grid_.candidates(box, enough));
    const double scan = candidates > static_cast<double>(limit)
                            ? static_cast<double>(n) * static_cast<double>(limit) / candidates
                            : static_cast<double>(n);
    if (candidates * kGridCostPerCandidate < scan) {
      // Every candidate may match before the sort keeps the first `limit`.
      out.reserve(static_cast<size_t>(candidates));
      grid_.select(positions_, box, limit, out);
      return out;
    }
  }
  select_in_box_linear(positions_, box, limit, out);
  return out;
}

ChargerStore::BoxSelection ChargerStore::select_in_box(const ChargerBox& box,
                                                       const ChargerFilter& filter, size_t limit,
                                                       bool count_total) const {
  if (!filter.active() && !count_total) return {select_in_box(box, limit), 0};
  BoxSelection out;
  auto take = [&](size_t i) {
    if (!filter.passes(i)) return true;
    ++out.total;
    if (out.stations.size() < limit) out.stations.push_back(i);
    return count_total || out.stations.size() < limit;
  };
  const size_t n = positions_.size();
  // Every station in the box is looked at: through the grid when the box covers few,
  // else by the scan.
  if (n < (size_t{1} << 32) && grid_.candidates(box, n / 8 + 1) <= n / 8) {
    std::vector<size_t> in_box;
    grid_.select(positions_, box, SIZE_MAX, in_box);
    for (size_t i : in_box) {
      if (!take(i)) break;
    }
  } else if (!box_is_empty(box)) {
    for (size_t i = 0; i < n; ++i) {
      if (in_box(positions_[i], box) && !take(i)) break;
    }
  }
  if (!count_total) out.total = 0;
  return out;
}

size_t ChargerStore::memory_bytes() const {
  return positions_.capacity() * sizeof(Position) + grid_.memory_bytes() +
         map_table_.memory_bytes() + attributes_.memory_bytes() + quadtree_.memory_bytes() +
         clusters_.memory_bytes();
}

}  // namespace mirta
