// ChargerClusters: station counts per map cell for drawing clusters, with the counts,
// mean positions and highest powers of the coarser levels worked out at load for every
// combination of the fast AC/DC filters. Deeper levels, and requests with other
// filters, are counted from the quadtree's runs, which at those zooms are short.
// Built once with the store, read-only afterwards (safe from any number of threads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "data/charger_attributes.h"
#include "data/charger_box.h"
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

  // Levels 0 .. precomputed_levels() - 1 are answered from the precomputed counts.
  int precomputed_levels() const { return static_cast<int>(levels_.size()); }
  size_t memory_bytes() const;

  // The stations of one cell that passed a filter, summed up.
  struct Sum {
    uint32_t count = 0;
    uint32_t station = 0;
    float max_power_kw = -std::numeric_limits<float>::infinity();
    double sum_lat = 0;
    double sum_lon = 0;
    void add(const Sum& o);
  };

 private:
  // Sums are kept apart for the four combinations of the fast AC and DC flags.
  static constexpr size_t kClasses = 4;
  struct Level {
    std::vector<uint64_t> codes;  // the level's non-empty cells, ascending
    std::vector<Sum> sums;        // kClasses per cell
  };
  std::vector<Level> levels_;
};

}  // namespace mirta
