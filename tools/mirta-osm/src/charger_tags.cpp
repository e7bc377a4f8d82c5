/*
 * Reads a charging station's tags into ChargerFacts. Power values are parsed from free text into
 * kW. socket:* keys are split into a plug kind and an optional :output suffix. Plug kinds are put
 * into the order of kSocketTypes and joined with semicolons. The helpers in the anonymous
 * namespace do the text work: trimming, ASCII case-insensitive unit matching, and number scanning
 * that accepts a decimal comma.
 */
#include "charger_tags.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace mirta::osm {
namespace {

// The AC power at which a station counts as fast AC; compared with >=, so exactly 22 kW qualifies.
constexpr double kFastAcKw = 22.0;

struct SocketType {
  std::string_view key;    // after "socket:"
  std::string_view label;  // in plug_types
  // Any present socket with dc set makes the station fast DC, whatever its power.
  bool dc;
};

// Display order of plug_types; types not listed follow, under their own key.
constexpr std::array<SocketType, 17> kSocketTypes = {{
    {"type2_combo", "CCS", true},
    {"type1_combo", "CCS1", true},
    {"chademo", "CHAdeMO", true},
    {"tesla_supercharger", "Tesla Supercharger", true},
    {"tesla_supercharger_ccs", "CCS", true},
    {"nacs", "NACS", true},
    {"gb_dc", "GB/T DC", true},
    {"type2", "Type2", false},
    {"type2_cable", "Type2 Tethered", false},
    {"type1", "Type1", false},
    {"type3c", "Type3c", false},
    {"tesla_destination", "Tesla Destination", false},
    {"gb_ac", "GB/T AC", false},
    {"schuko", "Schuko", false},
    {"cee_blue", "CEE Blue", false},
    {"cee_red_16a", "CEE Red", false},
    {"cee_red_32a", "CEE Red", false},
}};

// Trims only spaces and tabs.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  // Sets bit 0x20 on both sides, which folds ASCII upper and lower case letters together; it is
  // used only for the unit names below.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

// A decimal number at the front of s ("7,4" too); advances s past it.
std::optional<double> take_number(std::string_view& s) {
  std::string digits;
  size_t i = 0;
  bool seen_digit = false;
  bool seen_point = false;
  // Takes one separator, and only after a digit. "7,4" gives 7.4, ",5" gives nothing, and "1.2.3"
  // stops at the second point, leaving ".3" in s.
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      digits += c;
      seen_digit = true;
    } else if ((c == '.' || c == ',') && !seen_point && seen_digit) {
      digits += '.';
      seen_point = true;
    } else {
      break;
    }
  }
  // Nothing is consumed when no digit leads, so the caller's view is unchanged.
  if (!seen_digit) return std::nullopt;
  s.remove_prefix(i);
  // digits holds only digits and at most one '.', so strtod reads all of it.
  return std::strtod(digits.c_str(), nullptr);
}

std::optional<double> parse_one_power(std::string_view part) {
  part = trim(part);
  auto number = take_number(part);
  if (!number) return std::nullopt;
  part = trim(part);
  // "2 x 22 kW": the count of sockets, then the power of each.
  if (!part.empty() && (part.front() == 'x' || part.front() == 'X')) {
    part = trim(part.substr(1));
    number = take_number(part);
    if (!number) return std::nullopt;
    part = trim(part);
  }
  // Trace of "2 x 22 kW": 2 is taken, the x is seen, 22 replaces it, and the unit leaves 22. The
  // socket count is dropped.
  const double value = *number;
  // Without a unit, 11000 becomes 11 kW while 50 stays 50; exactly 1000 is taken as kW.
  if (part.empty()) return value <= 1000.0 ? value : value / 1000.0;
  if (iequals(part, "kw") || iequals(part, "kva")) return value;
  if (iequals(part, "w") || iequals(part, "va")) return value / 1000.0;
  if (iequals(part, "mw") || iequals(part, "mva")) return value * 1000.0;
  // Any other trailing text, such as "22 kW AC", makes the part unparseable.
  return std::nullopt;
}

void keep_max(std::optional<double>& best, std::optional<double> value) {
  // An empty value never replaces best; an empty best takes any value.
  if (value && (!best || *value > *best)) best = value;
}

const SocketType* known_socket(std::string_view key) {
  for (const SocketType& type : kSocketTypes) {
    if (type.key == key) return &type;
  }
  return nullptr;
}

// A socket:* tag whose value is empty, "no" or "0" declares no socket of that kind.
bool absent_value(std::string_view value) {
  value = trim(value);
  return value.empty() || value == "no" || value == "0";
}

}  // namespace

// Splits on ';' and keeps the highest part that parses. "22;50 kW" gives 50 and "abc;11 kW" gives
// 11. The result is empty only when every part fails.
std::optional<double> parse_power_kw(std::string_view value) {
  std::optional<double> best;
  while (true) {
    const size_t semicolon = value.find(';');
    keep_max(best, parse_one_power(value.substr(0, semicolon)));
    if (semicolon == std::string_view::npos) break;
    value.remove_prefix(semicolon + 1);
  }
  return best;
}

ChargerFacts charger_facts(std::span<const Tag> tags) {
  ChargerFacts facts;
  std::optional<double> station_power;
  std::optional<double> ac_socket_power;
  bool has_ac_socket = false;
  std::vector<std::string_view> known;
  std::vector<std::string_view> unknown;
  for (const Tag& tag : tags) {
    // Station-wide figures are kept apart so they decide fast AC only when no AC socket has its
    // own output.
    if (tag.key == "charging_station:output" || tag.key == "maxpower") {
      keep_max(station_power, parse_power_kw(tag.value));
      continue;
    }
    if (!tag.key.starts_with("socket:")) continue;
    // 7 is the length of "socket:"; rest is a kind such as "type2" or "type2:output".
    std::string_view rest = tag.key.substr(7);
    const size_t colon = rest.find(':');
    const SocketType* type = known_socket(rest.substr(0, colon));
    const bool dc = type != nullptr && type->dc;
    if (colon != std::string_view::npos) {
      // Only the :output sub-key is used; any other sub-key is ignored.
      if (rest.substr(colon + 1) != "output") continue;
      const auto power = parse_power_kw(tag.value);
      keep_max(facts.power_kw, power);
      // Outputs of unknown kinds count as AC, since dc is false for them.
      if (!dc) keep_max(ac_socket_power, power);
      continue;
    }
    // An empty kind comes from a bare "socket:" key.
    if (absent_value(tag.value) || rest.empty()) continue;
    facts.is_fast_dc |= dc;
    // Unknown kinds count as AC sockets here.
    has_ac_socket |= !dc;
    if (type != nullptr) {
      known.push_back(type->label);
    } else {
      unknown.push_back(rest);
    }
  }
  keep_max(facts.power_kw, station_power);
  // Without a per-socket figure, the station's power is the AC sockets' only when no
  // DC socket could be the one delivering it.
  const std::optional<double> ac_power = ac_socket_power    ? ac_socket_power
                                         : facts.is_fast_dc ? std::nullopt
                                                            : station_power;
  // Example: a Type2 socket with maxpower=22 and no DC socket gives ac_power 22, so the station is
  // fast AC. Add a CCS socket and the same maxpower no longer counts for AC.
  facts.is_fast_ac = has_ac_socket && ac_power && *ac_power >= kFastAcKw;

  std::vector<std::string_view> labels;
  // Labels follow table order. Kinds sharing a label, such as both CEE Red keys or type2_combo and
  // tesla_supercharger_ccs, appear only once.
  for (const SocketType& type : kSocketTypes) {
    if (std::find(known.begin(), known.end(), type.label) != known.end() &&
        std::find(labels.begin(), labels.end(), type.label) == labels.end()) {
      labels.push_back(type.label);
    }
  }
  // Unknown kinds are sorted and deduplicated so the result does not depend on tag order; they
  // follow the known labels under their raw key.
  std::sort(unknown.begin(), unknown.end());
  unknown.erase(std::unique(unknown.begin(), unknown.end()), unknown.end());
  labels.insert(labels.end(), unknown.begin(), unknown.end());
  for (std::string_view label : labels) {
    if (!facts.plug_types.empty()) facts.plug_types += ';';
    facts.plug_types += label;
  }
  return facts;
}

}  // namespace mirta::osm
