// ChargerMapTable: what a box answer shows of each station besides its position (id,
// label, power), kept compact and apart from the records. Answering a box then reads
// 32 bytes a station plus its label, and labels of one operator or network are stored
// once and stay in cache, instead of a scattered read of each whole record and of its
// label. Built once with the store, read-only afterwards (safe from any thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/charger_overlay_record.h"

namespace mirta {

class ChargerMapTable {
 public:
  ChargerMapTable() = default;
  // Entry i describes records[i]; labels are those of charger_label().
  explicit ChargerMapTable(const std::vector<ChargerOverlayRecord>& records);

  int64_t id(size_t i) const { return entries_[i].id; }
  // The record's power, 0 when it has none (both are left out of an answer alike).
  double power_kw(size_t i) const { return static_cast<double>(entries_[i].power_kw); }
  std::string_view label(size_t i) const {
    return std::string_view(labels_).substr(entries_[i].label_offset, entries_[i].label_size);
  }

  // Bytes held by the table's arrays.
  size_t memory_bytes() const;

 private:
  struct Entry {
    int64_t id = 0;
    size_t label_offset = 0;
    size_t label_size = 0;
    float power_kw = 0;
  };

  std::vector<Entry> entries_;
  // Every distinct label once, back to back.
  std::string labels_;
};

}  // namespace mirta
