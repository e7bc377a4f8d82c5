// ChargerGrid: a spatial index over the charger store's positions, built once at
// start-up and read-only afterwards (safe from any number of threads). It answers a
// box with exactly the stations the linear scan would select, in store order, while
// touching only the cells the box covers.
//
// Cells are cut by quantiles, so they hold about the same number of stations however
// clustered the store is: rows are latitude bands of equal count, and each row is cut
// into columns of equal count by its own longitude boundaries. A station's cell is
// found by plain comparisons against boundaries taken from the stations' own
// coordinates, never by arithmetic, so edges, -0.0 and infinities fall exactly as the
// box tests see them. Stations with a NaN coordinate are left out: no box selects them.
//
// Memory: 4 bytes per station plus 12 bytes per cell of about kStationsPerCell
// stations, so under 16 bytes per station for any store. A query may also keep, per
// thread, a scratch bitmap of at most one bit per station, reused by later queries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "data/charger_box.h"

namespace mirta {

class ChargerGrid {
 public:
  static constexpr size_t kStationsPerCell = 8;

  // An empty grid: selects nothing.
  ChargerGrid() = default;
  // Indexes `positions` (fewer than 2^32 of them). The grid keeps no reference to
  // them: each query is given them again.
  explicit ChargerGrid(std::span<const ChargerPosition> positions);

  // How many stations lie in the cells the box covers: what `select` would look at.
  // Counting stops once it reaches `enough`: the answer is then at least that.
  size_t candidates(const ChargerBox& box, size_t enough = SIZE_MAX) const;

  // Appends to `out` the indexes of the first `limit` positions in the box, ascending:
  // the answer of select_in_box_linear. `positions` must be those the grid was built from.
  void select(std::span<const ChargerPosition> positions, const ChargerBox& box, size_t limit,
              std::vector<size_t>& out) const;

  // Bytes held by the grid's arrays.
  size_t memory_bytes() const;

 private:
  size_t row_of(double lat) const;
  // The range of cells of `row` that longitudes min_lon..max_lon fall in, as indexes
  // into cell_starts_.
  std::pair<size_t, size_t> cells_of(size_t row, double min_lon, double max_lon) const;

  // lat_bounds_[r] is the smallest latitude of row r + 1.
  std::vector<double> lat_bounds_;
  // Row r owns the cells from row_cells_[r] up to the next row's first (the last row:
  // up to the last cell) and the longitude boundaries from lon_bounds_[row_cells_[r] - r]
  // on, one fewer than its cells.
  std::vector<uint32_t> row_cells_;
  std::vector<double> lon_bounds_;
  // Cell c holds stations_[cell_starts_[c] .. cell_starts_[c + 1]), ascending.
  std::vector<uint32_t> cell_starts_;
  std::vector<uint32_t> stations_;
};

}  // namespace mirta
