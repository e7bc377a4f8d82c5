// What a map cell's stations add up to (count, summed position, highest power, a
// station), and ChargerPowerSums: those sums for the coarse levels' cells split by
// power, so that a minimum-power filter is answered from them rather than station by
// station. Built once with the store, read-only afterwards (safe from any number of
// threads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "data/charger_attributes.h"
#include "data/charger_box.h"
#include "data/charger_quadtree.h"

namespace mirta {

struct ChargerCellSum {
  uint32_t count = 0;
  // One of the stations summed: the cell's station when count is 1.
  uint32_t station = 0;
  float max_power_kw = -std::numeric_limits<float>::infinity();
  double sum_lat = 0;
  double sum_lon = 0;
  void add(const ChargerCellSum& o);
};

// Sums are kept apart for the four combinations of the fast AC and DC flags.
inline constexpr size_t kChargerFlagClasses = 4;
size_t charger_flag_class(uint8_t flags);

class ChargerPowerSums {
 public:
  ChargerPowerSums() = default;
  // `level_cells[l]` holds the non-empty cells of level l, ascending Z-order codes.
  // Levels are split from the coarsest down while the sums stay within a few bytes
  // a station.
  ChargerPowerSums(std::span<const ChargerPosition> positions, const ChargerQuadtree& tree,
                   const ChargerAttributes& attributes,
                   std::span<const std::vector<uint64_t>> level_cells);

  // Levels 0 .. levels() - 1 are split by power.
  int levels() const { return static_cast<int>(levels_.size()); }
  // Adds to `sum` the stations of flag class `k` in cell `cell` (its index among the
  // level's cells) with a power of at least `min_power_kw`. False, adding nothing,
  // when that takes looking at the cell's stations one by one.
  bool add(int level, size_t cell, size_t k, double min_power_kw, ChargerCellSum& sum) const;

  size_t memory_bytes() const;

 private:
  // A run of the powers the store's stations have; bucket b holds the powers from
  // bounds_[b] up to bounds_[b + 1] (exclusive).
  struct Entry {
    uint32_t bucket;
    // The stations of this bucket and of every higher one.
    uint32_t count;
    uint32_t station;
    // The highest power of this bucket alone.
    float max_power_kw;
    double sum_lat;
    double sum_lon;
  };
  struct Level {
    // Cell c, class k: entries_[starts_[c * kChargerFlagClasses + k] .. the next start),
    // non-empty buckets only, highest first.
    std::vector<uint32_t> starts;
    std::vector<Entry> entries;
  };
  struct CellScratch;

  std::vector<float> bounds_;
  std::vector<Level> levels_;
};

}  // namespace mirta
