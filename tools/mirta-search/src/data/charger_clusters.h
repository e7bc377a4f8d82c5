// ChargerClusters: station counts per map cell for drawing clusters, with the counts,
// mean positions and highest powers of the coarser levels worked out at load for every
// combination of the fast AC/DC filters, and of the coarsest ones split by power too
// (data/charger_cell_sums.h). Deeper levels, and requests with other filters, are
// counted from the quadtree's runs, which at those zooms are short.
// Built once with the store, read-only afterwards (safe from any number of threads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "data/charger_attributes.h"
#include "data/charger_box.h"
#include "data/charger_cell_sums.h"
#include "data/charger_filter.h"
#include "data/charger_quadtree.h"

namespace mirta {

struct ChargerCluster {
  ChargerQuadtree::Tile tile;
  uint64_t count = 0;
  double latitude = 0;
  double longitude = 0;
  // 0 when no station of the cell has a power value.
  double max_power_kw = 0;
  // The cell's station when count is 1.
  size_t station = 0;
};

// Tiles x0..x1 and y0..y1 of one level.
struct TileRange {
  int level;
  uint32_t x0, x1, y0, y1;
};

class ChargerClusters {
 public:
  ChargerClusters() = default;
  ChargerClusters(std::span<const ChargerPosition> positions, const ChargerQuadtree& tree,
                  const ChargerAttributes& attributes);

  // Appends a cluster for each non-empty cell of `cells` (row by row from the north,
  // each west to east), counting the indexed stations that pass `filter`.
  void clusters(std::span<const ChargerPosition> positions, const ChargerQuadtree& tree,
                const ChargerAttributes& attributes, const ChargerFilter& filter,
                const TileRange& cells, std::vector<ChargerCluster>& out) const;

  // Levels 0 .. precomputed_levels() - 1 are answered from the precomputed counts,
  // with a minimum power too at levels 0 .. power_levels() - 1.
  int precomputed_levels() const { return static_cast<int>(levels_.size()); }
  int power_levels() const { return power_.levels(); }
  size_t memory_bytes() const;

 private:
  using Sum = ChargerCellSum;
  static constexpr size_t kClasses = kChargerFlagClasses;
  // The sum of one precomputed cell, or nullopt when its stations must be counted.
  std::optional<Sum> precomputed_sum(int level, size_t cell, const ChargerFilter& filter) const;

  // levels_[l] is level l's non-empty cells, ascending, with kClasses sums per cell.
  std::vector<std::vector<uint64_t>> codes_;
  std::vector<std::vector<Sum>> levels_;
  ChargerPowerSums power_;
};

}  // namespace mirta
