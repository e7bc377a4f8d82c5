#include "data/charger_store.h"

#include "log/log.h"

namespace mirta {

Result<ChargerStore> ChargerStore::load(const std::string& path) {
  Result<std::vector<ChargerOverlayRecord>> records = load_charger_overlay_records(path);
  if (!records) return std::move(records).error();
  log::info("Loaded " + std::to_string(records->size()) + " charger records");
  return ChargerStore(std::move(records).value());
}

}  // namespace mirta
