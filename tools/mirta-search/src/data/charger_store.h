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
  // A station's position, kept apart from its record so a box scan reads 16 bytes a
  // station instead of pulling whole records through the cache.
  struct Position {
    double lat;
    double lon;
  };

  explicit ChargerStore(std::vector<ChargerOverlayRecord> records);

  // Loads the overlay file and logs "Loaded {n} charger records"; errors pass on unchanged.
  static Result<ChargerStore> load(const std::string& path);

  const std::vector<ChargerOverlayRecord>& records() const { return records_; }
  // positions()[i] is the lat/lon of records()[i].
  const std::vector<Position>& positions() const { return positions_; }

 private:
  std::vector<ChargerOverlayRecord> records_;
  std::vector<Position> positions_;
};

}  // namespace mirta
