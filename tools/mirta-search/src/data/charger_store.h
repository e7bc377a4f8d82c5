// The in-memory list of charging stations, in file order. Built once by `load`,
// never changed afterwards, so concurrent readers need no lock.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "data/charger_overlay_record.h"

namespace mirta {

class ChargerStore {
 public:
  explicit ChargerStore(std::vector<ChargerOverlayRecord> records) : records_(std::move(records)) {}

  // Loads the overlay file and logs "Loaded {n} charger records"; errors pass on unchanged.
  static Result<ChargerStore> load(const std::string& path);

  const std::vector<ChargerOverlayRecord>& records() const { return records_; }

 private:
  std::vector<ChargerOverlayRecord> records_;
};

}  // namespace mirta
