#include "data/charger_store.h"

#include "log/log.h"

namespace mirta {

ChargerStore::ChargerStore(std::vector<ChargerOverlayRecord> records) : records_(std::move(records)) {
  positions_.reserve(records_.size());
  for (const ChargerOverlayRecord& r : records_) positions_.push_back({r.lat, r.lon});
}

Result<ChargerStore> ChargerStore::load(const std::string& path) {
  Result<std::vector<ChargerOverlayRecord>> records = load_charger_overlay_records(path);
  if (!records) return std::move(records).error();
  log::info("Loaded " + std::to_string(records->size()) + " charger records");
  return ChargerStore(std::move(records).value());
}

}  // namespace mirta
