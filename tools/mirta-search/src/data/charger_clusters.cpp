/*
 * Builds per-cell sums for the coarse quadtree levels and answers cluster requests from them or
 * from the tree's station runs. The constructor picks the deepest level whose non-empty cells fit
 * under a cap and sums stations into it by flag class. It then folds each coarser level from the
 * one below and hands the cell codes to ChargerPowerSums for the power-split sums. clusters()
 * finds a tile by binary search in its level's codes when the filter uses only flags and power and
 * the level is precomputed. Otherwise, or when the power sums decline, it counts the tile's
 * stations one by one.
 */
#include "data/charger_clusters.h"

#include <algorithm>
#include <cmath>

namespace mirta {
namespace {

// Precomputed levels stop before one would hold more cells than this share of the
// stations: the memory stays a few bytes a station, and deeper views cover few stations.
constexpr size_t kStationsPerPrecomputedCell = 16;
constexpr size_t kMinPrecomputedCells = 4096;

ChargerCellSum station_sum(std::span<const ChargerPosition> positions,
                           const ChargerAttributes& attributes, uint32_t station) {
  // An unpowered station gets -INFINITY, so it never raises a maximum; clusters() reports that
  // value as 0.
  const bool powered = attributes.flags(station) & ChargerAttributes::kHasPower;
  return {1, station, powered ? attributes.power_kw(station) : -INFINITY, positions[station].lat,
          positions[station].lon};
}

}  // namespace

ChargerClusters::ChargerClusters(std::span<const ChargerPosition> positions,
                                 const ChargerQuadtree& tree, const ChargerAttributes& attributes) {
  const auto codes = tree.codes();
  const auto ids = tree.ids();
  if (codes.empty()) return;
  // For example, 1,000,000 stations give a cap of 62,500 cells, while 10,000 stations get the
  // floor of 4096.
  const size_t cap = std::max(kMinPrecomputedCells, codes.size() / kStationsPerPrecomputedCell);
  // The deepest level whose non-empty cells stay under the cap (levels below have fewer).
  int deepest = 0;
  // This counts distinct cells only if codes sharing a cell are adjacent in the tree's order, as
  // the Z-order comment below assumes. The inner loop quits once past the cap. The search stops at
  // the first level over the cap because a deeper level never has fewer non-empty cells.
  for (int level = 1; level < ChargerQuadtree::kLevels; ++level) {
    const int shift = 2 * (ChargerQuadtree::kLevels - level);
    size_t cells = 1;
    for (size_t i = 1; i < codes.size() && cells <= cap; ++i) {
      cells += (codes[i] >> shift) != (codes[i - 1] >> shift);
    }
    if (cells > cap) break;
    deepest = level;
  }
  codes_.resize(static_cast<size_t>(deepest) + 1);
  levels_.resize(static_cast<size_t>(deepest) + 1);
  // The deepest level from the stations, each coarser one from the level below: a
  // cell's children are neighbours in Z-order.
  std::vector<uint64_t>& bottom_codes = codes_.back();
  std::vector<Sum>& bottom = levels_.back();
  // Each level takes two bits of the code, so dropping the finer levels' bits leaves the cell's
  // code at this level.
  const int bottom_shift = 2 * (ChargerQuadtree::kLevels - deepest);
  for (size_t i = 0; i < codes.size(); ++i) {
    const uint64_t cell = codes[i] >> bottom_shift;
    if (bottom_codes.empty() || bottom_codes.back() != cell) {
      bottom_codes.push_back(cell);
      // A new cell appends kClasses empty sums; the current cell's sums are always the last
      // kClasses.
      bottom.resize(bottom.size() + kClasses);
    }
    Sum* sums = bottom.data() + bottom.size() - kClasses;
    // A station is added only to the class of its own fast flags; precomputed_sum later combines
    // the classes a filter allows.
    sums[charger_flag_class(attributes.flags(ids[i]))].add(
        station_sum(positions, attributes, ids[i]));
  }
  for (int level = deepest - 1; level >= 0; --level) {
    const auto l = static_cast<size_t>(level);
    for (size_t c = 0; c < codes_[l + 1].size(); ++c) {
      // A parent's code is the child's code with its last two bits dropped, so children of one
      // parent arrive consecutively.
      const uint64_t cell = codes_[l + 1][c] >> 2;
      if (codes_[l].empty() || codes_[l].back() != cell) {
        codes_[l].push_back(cell);
        levels_[l].resize(levels_[l].size() + kClasses);
      }
      Sum* sums = levels_[l].data() + levels_[l].size() - kClasses;
      // add ignores empty sums and keeps the station of the first non-empty one, so station stays
      // valid for a single-station cell.
      for (size_t k = 0; k < kClasses; ++k) sums[k].add(levels_[l + 1][c * kClasses + k]);
    }
  }
  for (size_t l = 0; l < levels_.size(); ++l) {
    codes_[l].shrink_to_fit();
    levels_[l].shrink_to_fit();
  }
  // Runs after codes_ is final and uses the same cells; it may keep fewer levels, which
  // power_levels() reports.
  power_ = ChargerPowerSums(positions, tree, attributes, codes_);
}

std::optional<ChargerCellSum> ChargerClusters::precomputed_sum(int level, size_t cell,
                                                               const ChargerFilter& filter) const {
  const Sum* sums = levels_[static_cast<size_t>(level)].data() + cell * kClasses;
  // Classes holding every required flag: those whose bits include the wanted ones.
  const size_t wanted = charger_flag_class(filter.required_flags());
  Sum sum;
  for (size_t k = 0; k < kClasses; ++k) {
    if ((k & wanted) != wanted) continue;
    if (!filter.by_power()) {
      sum.add(sums[k]);
    } else if (!power_.add(level, cell, k, filter.min_power_kw(), sum)) {
      return std::nullopt;
    }
  }
  return sum;
}

void ChargerClusters::clusters(std::span<const ChargerPosition> positions,
                               const ChargerQuadtree& tree, const ChargerAttributes& attributes,
                               const ChargerFilter& filter, const TileRange& cells,
                               std::vector<ChargerCluster>& out) const {
  // A power filter needs the power sums, which may cover fewer levels than the plain counts.
  const bool precomputed =
      filter.flags_and_power_only() &&
      cells.level < (filter.by_power() ? power_levels() : precomputed_levels());
  const auto ids = tree.ids();
  for (uint32_t y = cells.y0; y <= cells.y1; ++y) {
    for (uint32_t x = cells.x0; x <= cells.x1; ++x) {
      const ChargerQuadtree::Tile tile{cells.level, x, y};
      std::optional<Sum> sum;
      if (precomputed) {
        const std::vector<uint64_t>& codes = codes_[static_cast<size_t>(cells.level)];
        const uint64_t code = ChargerQuadtree::code_of(x, y);
        const auto it = std::lower_bound(codes.begin(), codes.end(), code);
        // A tile absent from the level's codes has no indexed station, so it is skipped without a
        // scan.
        if (it == codes.end() || *it != code) continue;
        sum = precomputed_sum(cells.level, static_cast<size_t>(it - codes.begin()), filter);
      }
      if (!sum) {
        sum.emplace();
        // Fallback: every station in the tile's run is tested against the full filter.
        const auto [begin, end] = tree.range(tile);
        for (size_t i = begin; i < end; ++i) {
          if (filter.passes(ids[i])) sum->add(station_sum(positions, attributes, ids[i]));
        }
      }
      // Cells with no station passing the filter produce no cluster; this also keeps the divisions
      // below away from zero.
      if (sum->count == 0) continue;
      out.push_back({.tile = tile,
                     .count = sum->count,
                     .latitude = sum->sum_lat / sum->count,
                     .longitude = sum->sum_lon / sum->count,
                     .max_power_kw = sum->max_power_kw == -INFINITY ? 0.0 : sum->max_power_kw,
                     .station = sum->station});
    }
  }
}

size_t ChargerClusters::memory_bytes() const {
  size_t bytes = power_.memory_bytes();
  for (size_t l = 0; l < levels_.size(); ++l) {
    bytes += codes_[l].capacity() * sizeof(uint64_t) + levels_[l].capacity() * sizeof(Sum);
  }
  return bytes;
}

}  // namespace mirta
