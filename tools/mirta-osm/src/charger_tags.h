// What a charging station's tags say about charging: the highest power, the plug
// types and whether it charges fast (DC, or AC at 22 kW or more). Pure functions over
// key/value views; thread-safe.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mirta::osm {

struct Tag {
  std::string_view key;
  std::string_view value;
};

// The highest power in kW of a value such as "50 kW", "22kW", "11000 W", "0.05 MW",
// "7,4 kW", "2 x 22 kW" or a ";"-separated list of such. A number without a unit is kW
// up to 1000 and W above (both are mapped). Nothing when no part parses.
std::optional<double> parse_power_kw(std::string_view value);

struct ChargerFacts {
  std::optional<double> power_kw;  // highest of socket:*:output, charging_station:output, maxpower
  std::string plug_types;          // "CCS;CHAdeMO;Type2", empty when no socket:* key is present
  bool is_fast_dc = false;
  bool is_fast_ac = false;
};

ChargerFacts charger_facts(std::span<const Tag> tags);

}  // namespace mirta::osm
