#include "data/charger_clusters.h"

#include <algorithm>
#include <cmath>

namespace mirta {
namespace {

// Precomputed levels stop before one would hold more cells than this share of the
// stations: the memory stays a few bytes a station, and deeper views cover few stations.
constexpr size_t kStationsPerPrecomputedCell = 16;
constexpr size_t kMinPrecomputedCells = 4096;

size_t class_of(uint8_t flags) {
  return ((flags & ChargerAttributes::kFastAc) ? 1 : 0) |
         ((flags & ChargerAttributes::kFastDc) ? 2 : 0);
}

ChargerClusters::Sum station_sum(std::span<const ChargerPosition> positions,
                                 const ChargerAttributes& attributes, uint32_t station) {
  const bool powered = attributes.flags(station) & ChargerAttributes::kHasPower;
  return {1, station, powered ? attributes.power_kw(station) : -INFINITY, positions[station].lat,
          positions[station].lon};
}

}  // namespace

void ChargerClusters::Sum::add(const Sum& o) {
  if (o.count == 0) return;
  if (count == 0) station = o.station;
  count += o.count;
  max_power_kw = std::max(max_power_kw, o.max_power_kw);
  sum_lat += o.sum_lat;
  sum_lon += o.sum_lon;
}

ChargerClusters::ChargerClusters(std::span<const ChargerPosition> positions,
                                 const ChargerQuadtree& tree, const ChargerAttributes& attributes) {
  const auto codes = tree.codes();
  const auto ids = tree.ids();
  if (codes.empty()) return;
  const size_t cap = std::max(kMinPrecomputedCells, codes.size() / kStationsPerPrecomputedCell);
  // The deepest level whose non-empty cells stay under the cap (levels below have fewer).
  int deepest = 0;
  for (int level = 1; level < ChargerQuadtree::kLevels; ++level) {
    const int shift = 2 * (ChargerQuadtree::kLevels - level);
    size_t cells = 1;
    for (size_t i = 1; i < codes.size() && cells <= cap; ++i) {
      cells += (codes[i] >> shift) != (codes[i - 1] >> shift);
    }
    if (cells > cap) break;
    deepest = level;
  }
  levels_.resize(static_cast<size_t>(deepest) + 1);
  // The deepest level from the stations, each coarser one from the level below: a
  // cell's children are neighbours in Z-order.
  Level& bottom = levels_.back();
  const int bottom_shift = 2 * (ChargerQuadtree::kLevels - deepest);
  for (size_t i = 0; i < codes.size(); ++i) {
    const uint64_t cell = codes[i] >> bottom_shift;
    if (bottom.codes.empty() || bottom.codes.back() != cell) {
      bottom.codes.push_back(cell);
      bottom.sums.resize(bottom.sums.size() + kClasses);
    }
    Sum* sums = bottom.sums.data() + bottom.sums.size() - kClasses;
    sums[class_of(attributes.flags(ids[i]))].add(station_sum(positions, attributes, ids[i]));
  }
  for (int level = deepest - 1; level >= 0; --level) {
    const Level& below = levels_[static_cast<size_t>(level) + 1];
    Level& here = levels_[static_cast<size_t>(level)];
    for (size_t c = 0; c < below.codes.size(); ++c) {
      const uint64_t cell = below.codes[c] >> 2;
      if (here.codes.empty() || here.codes.back() != cell) {
        here.codes.push_back(cell);
        here.sums.resize(here.sums.size() + kClasses);
      }
      Sum* sums = here.sums.data() + here.sums.size() - kClasses;
      for (size_t k = 0; k < kClasses; ++k) sums[k].add(below.sums[c * kClasses + k]);
    }
  }
  for (Level& level : levels_) {
    level.codes.shrink_to_fit();
    level.sums.shrink_to_fit();
  }
}

void ChargerClusters::clusters(std::span<const ChargerPosition> positions,
                               const ChargerQuadtree& tree, const ChargerAttributes& attributes,
                               const ChargerFilter& filter, const TileRange& cells,
                               std::vector<ChargerCluster>& out) const {
  const bool precomputed = cells.level < precomputed_levels() && filter.flags_only();
  const size_t wanted = class_of(filter.required_flags());
  const auto ids = tree.ids();
  for (uint32_t y = cells.y0; y <= cells.y1; ++y) {
    for (uint32_t x = cells.x0; x <= cells.x1; ++x) {
      const ChargerQuadtree::Tile tile{cells.level, x, y};
      Sum sum;
      if (precomputed) {
        const Level& level = levels_[static_cast<size_t>(cells.level)];
        const uint64_t code = ChargerQuadtree::code_of(x, y);
        const auto it = std::lower_bound(level.codes.begin(), level.codes.end(), code);
        if (it == level.codes.end() || *it != code) continue;
        const Sum* sums = level.sums.data() + (it - level.codes.begin()) * kClasses;
        // Classes holding every required flag: those whose bits include the wanted ones.
        for (size_t k = 0; k < kClasses; ++k) {
          if ((k & wanted) == wanted) sum.add(sums[k]);
        }
      } else {
        const auto [begin, end] = tree.range(tile);
        for (size_t i = begin; i < end; ++i) {
          if (filter.passes(ids[i])) sum.add(station_sum(positions, attributes, ids[i]));
        }
      }
      if (sum.count == 0) continue;
      out.push_back({.tile = tile,
                     .count = sum.count,
                     .latitude = sum.sum_lat / sum.count,
                     .longitude = sum.sum_lon / sum.count,
                     .max_power_kw = sum.max_power_kw == -INFINITY ? 0.0 : sum.max_power_kw,
                     .station = sum.station});
    }
  }
}

size_t ChargerClusters::memory_bytes() const {
  size_t bytes = 0;
  for (const Level& level : levels_) {
    bytes += level.codes.capacity() * sizeof(uint64_t) + level.sums.capacity() * sizeof(Sum);
  }
  return bytes;
}

}  // namespace mirta
