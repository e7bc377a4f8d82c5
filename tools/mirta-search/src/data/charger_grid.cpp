#include "data/charger_grid.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>

namespace mirta {
namespace {

// Cuts `ids`, sorted by `key`, into runs of about `target` entries; equal keys stay in
// one run, so a run is exactly the keys from its first key up to the next run's first.
// Calls emit(begin, end) for each run and bound(key) for each boundary between runs.
template <class Key, class Emit, class Bound>
void cut_runs(std::span<uint32_t> ids, Key key, size_t target, Emit emit, Bound bound) {
  size_t start = 0;
  while (start < ids.size()) {
    size_t end = std::min(ids.size(), start + target);
    while (end < ids.size() && key(ids[end]) == key(ids[end - 1])) ++end;
    emit(start, end);
    if (end < ids.size()) bound(key(ids[end]));
    start = end;
  }
}

// Cells are ascending each, not together: puts out[from..] back in store order and
// keeps the first `limit`. Many matches close together are ordered through a bitmap
// of their span, few or scattered ones by sorting.
void keep_first_in_order(std::vector<size_t>& out, size_t from, size_t limit) {
  const std::span<size_t> found(out.data() + from, out.size() - from);
  if (found.size() > 64) {
    const auto [lo, hi] = std::minmax_element(found.begin(), found.end());
    const size_t first_word = *lo / 64, words = *hi / 64 - first_word + 1;
    if (words <= 4 * found.size()) {
      // Zero between calls; each call clears the words it set.
      thread_local std::vector<uint64_t> bits;
      if (bits.size() < words) bits.resize(words);
      for (size_t i : found) bits[i / 64 - first_word] |= uint64_t{1} << (i % 64);
      out.resize(from);
      for (size_t w = 0; w < words; ++w) {
        for (uint64_t word = bits[w]; word != 0 && out.size() - from < limit; word &= word - 1) {
          out.push_back((first_word + w) * 64 + static_cast<size_t>(std::countr_zero(word)));
        }
        bits[w] = 0;
      }
      return;
    }
  }
  if (found.size() > limit) {
    std::nth_element(found.begin(), found.begin() + limit, found.end());
    out.resize(from + limit);
  }
  std::sort(out.begin() + from, out.end());
}

}  // namespace

ChargerGrid::ChargerGrid(std::span<const ChargerPosition> positions) {
  assert(positions.size() < (size_t{1} << 32));
  std::vector<uint32_t> ids;
  ids.reserve(positions.size());
  for (size_t i = 0; i < positions.size(); ++i) {
    if (!std::isnan(positions[i].lat) && !std::isnan(positions[i].lon))
      ids.push_back(static_cast<uint32_t>(i));
  }
  if (ids.empty()) return;

  // About as many rows as columns per row, each cell near kStationsPerCell stations.
  const size_t cells = std::max<size_t>(1, ids.size() / kStationsPerCell);
  const size_t side =
      std::max<size_t>(1, static_cast<size_t>(std::sqrt(static_cast<double>(cells))));
  const size_t row_target = (ids.size() + side - 1) / side;
  auto lat = [&](uint32_t i) { return positions[i].lat; };
  auto lon = [&](uint32_t i) { return positions[i].lon; };

  std::sort(ids.begin(), ids.end(), [&](uint32_t a, uint32_t b) { return lat(a) < lat(b); });
  stations_.reserve(ids.size());
  cell_starts_.push_back(0);
  cut_runs(
      ids, lat, row_target,
      [&](size_t begin, size_t end) {
        row_cells_.push_back(static_cast<uint32_t>(cell_starts_.size() - 1));
        std::span<uint32_t> row(ids.data() + begin, end - begin);
        std::sort(row.begin(), row.end(), [&](uint32_t a, uint32_t b) { return lon(a) < lon(b); });
        cut_runs(
            row, lon, (row.size() + side - 1) / side,
            [&](size_t cell_begin, size_t cell_end) {
              const size_t first = stations_.size();
              stations_.insert(stations_.end(), row.begin() + cell_begin, row.begin() + cell_end);
              std::sort(stations_.begin() + first, stations_.end());
              cell_starts_.push_back(static_cast<uint32_t>(stations_.size()));
            },
            [&](double bound) { lon_bounds_.push_back(bound); });
      },
      [&](double bound) { lat_bounds_.push_back(bound); });
  lat_bounds_.shrink_to_fit();
  lon_bounds_.shrink_to_fit();
  row_cells_.shrink_to_fit();
  cell_starts_.shrink_to_fit();
}

size_t ChargerGrid::row_of(double lat) const {
  return std::upper_bound(lat_bounds_.begin(), lat_bounds_.end(), lat) - lat_bounds_.begin();
}

std::pair<size_t, size_t> ChargerGrid::cells_of(size_t row, double min_lon, double max_lon) const {
  const size_t first = row_cells_[row];
  const size_t end = row + 1 < row_cells_.size() ? row_cells_[row + 1] : cell_starts_.size() - 1;
  auto bounds_begin = lon_bounds_.begin() + (first - row);
  auto bounds_end = lon_bounds_.begin() + (end - (row + 1));
  return {first + (std::upper_bound(bounds_begin, bounds_end, min_lon) - bounds_begin),
          first + (std::upper_bound(bounds_begin, bounds_end, max_lon) - bounds_begin)};
}

size_t ChargerGrid::candidates(const ChargerBox& box, size_t enough) const {
  if (stations_.empty() || box_is_empty(box)) return 0;
  size_t count = 0;
  for (size_t row = row_of(box.min_lat), last = row_of(box.max_lat); row <= last && count < enough;
       ++row) {
    const auto [c0, c1] = cells_of(row, box.min_lon, box.max_lon);
    count += cell_starts_[c1 + 1] - cell_starts_[c0];
  }
  return count;
}

void ChargerGrid::select(std::span<const ChargerPosition> positions, const ChargerBox& box,
                         size_t limit, std::vector<size_t>& out) const {
  if (stations_.empty() || limit == 0 || box_is_empty(box)) return;
  const size_t from = out.size();
  auto take_matching = [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const uint32_t s = stations_[i];
      if (in_box(positions[s], box)) out.push_back(s);
    }
  };
  const size_t first_row = row_of(box.min_lat), last_row = row_of(box.max_lat);
  for (size_t row = first_row; row <= last_row; ++row) {
    const auto [c0, c1] = cells_of(row, box.min_lon, box.max_lon);
    // A row strictly between the box's first and last holds only latitudes strictly
    // inside the box, and a cell strictly between the first and last of the row only
    // longitudes inside it: those stations need no test.
    if (row == first_row || row == last_row || c1 - c0 < 2) {
      take_matching(cell_starts_[c0], cell_starts_[c1 + 1]);
      continue;
    }
    take_matching(cell_starts_[c0], cell_starts_[c0 + 1]);
    out.insert(out.end(), stations_.begin() + cell_starts_[c0 + 1],
               stations_.begin() + cell_starts_[c1]);
    take_matching(cell_starts_[c1], cell_starts_[c1 + 1]);
  }
  keep_first_in_order(out, from, limit);
}

size_t ChargerGrid::memory_bytes() const {
  return lat_bounds_.capacity() * sizeof(double) + row_cells_.capacity() * sizeof(uint32_t) +
         lon_bounds_.capacity() * sizeof(double) + cell_starts_.capacity() * sizeof(uint32_t) +
         stations_.capacity() * sizeof(uint32_t);
}

}  // namespace mirta
