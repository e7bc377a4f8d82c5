#include "data/charger_cell_sums.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace mirta {
namespace {

// The powers stations have most often bound the buckets: a store with this many
// distinct powers or fewer has a bucket per power, and any minimum is answered from the
// sums alone.
constexpr size_t kMaxBuckets = 32;
// Levels are split while their entries stay within this share of the stations, plus a
// floor that keeps the world's coarse levels split for small stores.
constexpr size_t kStationsPerEntry = 4;
constexpr size_t kMinEntries = 65536;

bool powered(const ChargerAttributes& attributes, uint32_t station) {
  return (attributes.flags(station) & ChargerAttributes::kHasPower) &&
         !std::isnan(attributes.power_kw(station));
}

}  // namespace

void ChargerCellSum::add(const ChargerCellSum& o) {
  if (o.count == 0) return;
  if (count == 0) station = o.station;
  count += o.count;
  max_power_kw = std::max(max_power_kw, o.max_power_kw);
  sum_lat += o.sum_lat;
  sum_lon += o.sum_lon;
}

size_t charger_flag_class(uint8_t flags) {
  return ((flags & ChargerAttributes::kFastAc) ? 1 : 0) |
         ((flags & ChargerAttributes::kFastDc) ? 2 : 0);
}

ChargerPowerSums::ChargerPowerSums(std::span<const ChargerPosition> positions,
                                   const ChargerQuadtree& tree, const ChargerAttributes& attributes,
                                   std::span<const std::vector<uint64_t>> level_cells) {
  const auto codes = tree.codes();
  const auto ids = tree.ids();
  std::map<float, size_t> seen;
  for (uint32_t id : ids) {
    if (powered(attributes, id)) ++seen[attributes.power_kw(id)];
  }
  if (seen.empty()) return;
  std::vector<std::pair<size_t, float>> by_count;
  for (const auto& [power, count] : seen) by_count.push_back({count, power});
  std::sort(by_count.begin(), by_count.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  // The lowest power is always a bound, so that every power has a bucket.
  if (by_count.size() > kMaxBuckets) by_count.resize(kMaxBuckets - 1);
  bounds_.push_back(seen.begin()->first);
  for (const auto& [count, power] : by_count) {
    if (power != bounds_.front()) bounds_.push_back(power);
  }
  std::sort(bounds_.begin(), bounds_.end());
  std::vector<uint8_t> bucket(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    if (!powered(attributes, ids[i])) continue;
    const float power = attributes.power_kw(ids[i]);
    bucket[i] = static_cast<uint8_t>(std::upper_bound(bounds_.begin(), bounds_.end(), power) -
                                     bounds_.begin() - 1);
  }

  const size_t budget = std::max(kMinEntries, ids.size() / kStationsPerEntry);
  size_t used = 0;
  std::vector<ChargerCellSum> sums(kChargerFlagClasses * bounds_.size());
  for (size_t l = 0; l < level_cells.size(); ++l) {
    const std::vector<uint64_t>& cells = level_cells[l];
    const int shift = 2 * (ChargerQuadtree::kLevels - static_cast<int>(l));
    Level level;
    level.starts.reserve(cells.size() * kChargerFlagClasses + 1);
    size_t i = 0;
    for (uint64_t cell : cells) {
      std::fill(sums.begin(), sums.end(), ChargerCellSum{});
      for (; i < codes.size() && (codes[i] >> shift) == cell; ++i) {
        const uint32_t id = ids[i];
        if (!powered(attributes, id)) continue;
        const size_t k = charger_flag_class(attributes.flags(id));
        sums[k * bounds_.size() + bucket[i]].add(
            {1, id, attributes.power_kw(id), positions[id].lat, positions[id].lon});
      }
      for (size_t k = 0; k < kChargerFlagClasses; ++k) {
        level.starts.push_back(static_cast<uint32_t>(level.entries.size()));
        ChargerCellSum above;
        for (size_t b = bounds_.size(); b-- > 0;) {
          const ChargerCellSum& s = sums[k * bounds_.size() + b];
          if (s.count == 0) continue;
          above.add(s);
          level.entries.push_back({static_cast<uint32_t>(b), above.count, above.station,
                                   s.max_power_kw, above.sum_lat, above.sum_lon});
        }
      }
    }
    level.starts.push_back(static_cast<uint32_t>(level.entries.size()));
    used += level.entries.size();
    if (used > budget) break;
    level.starts.shrink_to_fit();
    level.entries.shrink_to_fit();
    levels_.push_back(std::move(level));
  }
}

bool ChargerPowerSums::add(int level, size_t cell, size_t k, double min_power_kw,
                           ChargerCellSum& sum) const {
  const Level& l = levels_[static_cast<size_t>(level)];
  const size_t first = l.starts[cell * kChargerFlagClasses + k];
  const size_t end = l.starts[cell * kChargerFlagClasses + k + 1];
  // Buckets whose lower bound reaches the minimum pass whole.
  size_t passing = first;
  while (passing < end && static_cast<double>(bounds_[l.entries[passing].bucket]) >= min_power_kw) {
    ++passing;
  }
  // The next bucket straddles the minimum unless all its powers fall below it.
  if (passing < end && static_cast<double>(l.entries[passing].max_power_kw) >= min_power_kw) {
    return false;
  }
  if (passing == first) return true;
  const Entry& e = l.entries[passing - 1];
  sum.add({e.count, e.station, l.entries[first].max_power_kw, e.sum_lat, e.sum_lon});
  return true;
}

size_t ChargerPowerSums::memory_bytes() const {
  size_t bytes = bounds_.capacity() * sizeof(float);
  for (const Level& l : levels_) {
    bytes += l.starts.capacity() * sizeof(uint32_t) + l.entries.capacity() * sizeof(Entry);
  }
  return bytes;
}

}  // namespace mirta
