// The label a station is drawn with on a map: its operator, else its network, else
// its source and id. Shared by the box query and the benchmark peer that mimics it.
#pragma once

#include <string>

#include "data/charger_overlay_record.h"

namespace mirta {

// An empty operator or network is a value: it gives an empty label.
std::string charger_label(const ChargerOverlayRecord& r);

}  // namespace mirta
