#include "data/charger_cell_sums.h"

#include <algorithm>
#include <bit>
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

constexpr uint8_t kNoSlot = 0xFF;

bool powered(const ChargerAttributes& attributes, uint32_t station) {
  return (attributes.flags(station) & ChargerAttributes::kHasPower) &&
         !std::isnan(attributes.power_kw(station));
}

}  // namespace

// One cell's sums by flag class and bucket while a level is built, with the buckets
// each class has touched, so that emptying it costs what was added.
struct ChargerPowerSums::CellScratch {
  explicit CellScratch(size_t buckets) : buckets(buckets), sums(kChargerFlagClasses * buckets) {}

  void add(size_t slot, const ChargerCellSum& sum) {
    sums[slot].add(sum);
    touched[slot / buckets] |= uint32_t{1} << (slot % buckets);
  }

  // Appends the cell's runs (one per class, highest bucket first) and empties it.
  void emit(Level& level) {
    for (size_t k = 0; k < kChargerFlagClasses; ++k) {
      level.starts.push_back(static_cast<uint32_t>(level.entries.size()));
      while (touched[k] != 0) {
        const auto b = static_cast<size_t>(std::bit_width(touched[k]) - 1);
        touched[k] &= ~(uint32_t{1} << b);
        ChargerCellSum& s = sums[k * buckets + b];
        level.entries.push_back(
            {static_cast<uint32_t>(b), s.count, s.station, s.max_power_kw, s.sum_lat, s.sum_lon});
        s = {};
      }
    }
  }

  size_t buckets;
  std::vector<ChargerCellSum> sums;
  uint32_t touched[kChargerFlagClasses] = {};
};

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
  if (seen.empty() || level_cells.empty()) return;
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
  // Each station's flag class and bucket as one slot of a cell's sums; kNoSlot when it
  // has no power.
  std::vector<uint8_t> slot(ids.size(), kNoSlot);
  for (size_t i = 0; i < ids.size(); ++i) {
    if (!powered(attributes, ids[i])) continue;
    const float power = attributes.power_kw(ids[i]);
    const auto b = std::upper_bound(bounds_.begin(), bounds_.end(), power) - bounds_.begin() - 1;
    slot[i] = static_cast<uint8_t>(charger_flag_class(attributes.flags(ids[i])) * bounds_.size() +
                                   static_cast<size_t>(b));
  }

  // The deepest level from the stations, each coarser one from the level below (a
  // cell's children are neighbours in Z-order), bucket by bucket; the sums are made
  // cumulative, and levels too deep for the budget dropped, after.
  CellScratch scratch(bounds_.size());
  levels_.resize(level_cells.size());
  const size_t deepest = level_cells.size() - 1;
  const int shift = 2 * (ChargerQuadtree::kLevels - static_cast<int>(deepest));
  size_t i = 0;
  for (uint64_t cell : level_cells[deepest]) {
    for (; i < codes.size() && (codes[i] >> shift) == cell; ++i) {
      if (slot[i] == kNoSlot) continue;
      const uint32_t id = ids[i];
      scratch.add(slot[i], {1, id, attributes.power_kw(id), positions[id].lat, positions[id].lon});
    }
    scratch.emit(levels_[deepest]);
  }
  levels_[deepest].starts.push_back(static_cast<uint32_t>(levels_[deepest].entries.size()));
  for (size_t l = deepest; l-- > 0;) {
    const Level& below = levels_[l + 1];
    size_t child = 0;
    for (uint64_t cell : level_cells[l]) {
      for (; child < level_cells[l + 1].size() && (level_cells[l + 1][child] >> 2) == cell;
           ++child) {
        for (size_t k = 0; k < kChargerFlagClasses; ++k) {
          const size_t run = child * kChargerFlagClasses + k;
          for (size_t e = below.starts[run]; e < below.starts[run + 1]; ++e) {
            const Entry& x = below.entries[e];
            scratch.add(k * bounds_.size() + x.bucket,
                        {x.count, x.station, x.max_power_kw, x.sum_lat, x.sum_lon});
          }
        }
      }
      scratch.emit(levels_[l]);
    }
    levels_[l].starts.push_back(static_cast<uint32_t>(levels_[l].entries.size()));
  }

  const size_t budget = std::max(kMinEntries, ids.size() / kStationsPerEntry);
  size_t used = 0;
  size_t kept = 0;
  while (kept < levels_.size() && (used += levels_[kept].entries.size()) <= budget) ++kept;
  levels_.resize(kept);
  for (Level& level : levels_) {
    for (size_t run = 0; run + 1 < level.starts.size(); ++run) {
      ChargerCellSum above;
      for (size_t e = level.starts[run]; e < level.starts[run + 1]; ++e) {
        Entry& x = level.entries[e];
        above.add({x.count, x.station, x.max_power_kw, x.sum_lat, x.sum_lon});
        x = {x.bucket, above.count, above.station, x.max_power_kw, above.sum_lat, above.sum_lon};
      }
    }
    level.starts.shrink_to_fit();
    level.entries.shrink_to_fit();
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
