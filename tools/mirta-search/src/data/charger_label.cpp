/*
 * Picks a station's map label: its operator, else its network, else its source and id joined by a
 * middle dot.
 */
#include "data/charger_label.h"

namespace mirta {

std::string charger_label(const ChargerOverlayRecord& r) {
  if (r.operator_name) return *r.operator_name;
  if (r.network) return *r.network;
  return r.source + " \u00B7 " + std::to_string(r.id);
}

}  // namespace mirta
