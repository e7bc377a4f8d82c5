/*
 * Builds the per-record table by labelling each record once and storing each distinct label text a
 * single time in one string. Records that share a label get the same offset and size.
 */
#include "data/charger_map_table.h"

#include <unordered_map>

#include "data/charger_label.h"

namespace mirta {

ChargerMapTable::ChargerMapTable(const std::vector<ChargerOverlayRecord>& records) {
  entries_.reserve(records.size());
  // Offsets of labels already stored; keys view into `owned`, whose strings never move.
  std::vector<std::string> owned;
  // Reserving room for every record means push_back never reallocates, which the string_view keys
  // in `stored` rely on.
  owned.reserve(records.size());
  std::unordered_map<std::string_view, size_t> stored;
  for (const ChargerOverlayRecord& r : records) {
    std::string label = charger_label(r);
    auto it = stored.find(label);
    if (it == stored.end()) {
      owned.push_back(std::move(label));
      it = stored.emplace(owned.back(), labels_.size()).first;
      labels_ += owned.back();
    }
    // A repeated label reuses the offset and size of its first occurrence. A missing power is
    // stored as 0.
    entries_.push_back({.id = r.id,
                        .label_offset = it->second,
                        .label_size = it->first.size(),
                        .power_kw = r.power_kw.value_or(0.0f)});
  }
  labels_.shrink_to_fit();
}

size_t ChargerMapTable::memory_bytes() const {
  return entries_.capacity() * sizeof(Entry) + labels_.capacity();
}

}  // namespace mirta
