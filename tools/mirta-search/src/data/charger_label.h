// The label a station is drawn with on a map: its operator, else its network, else
// its source and id. Shared by the box query and the benchmark peer that mimics it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "data/charger_overlay_record.h"

namespace mirta {

// An empty operator or network is a value: it gives an empty label.
std::string charger_label(const ChargerOverlayRecord& r);

// Room a label composed from source and id may take in a scratch buffer.
size_t composed_label_room(const ChargerOverlayRecord& r);

// The same label without a copy when the record holds it; else composed at the end of
// `scratch`, which must have composed_label_room(r) bytes spare so that views into
// labels composed before stay valid.
std::string_view charger_label_view(const ChargerOverlayRecord& r, std::string& scratch);

}  // namespace mirta
