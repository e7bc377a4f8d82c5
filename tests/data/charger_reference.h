// Reference answers for the charger queries, written straight from the records with
// plain loops: what the store's columns, indexes and precomputed counts must reproduce.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "data/charger_attributes.h"
#include "data/charger_filter.h"
#include "data/charger_overlay_record.h"

namespace mirta::test {

// Exact, case-sensitive match through std::find; an empty list contains nothing.
inline bool contains(std::span<const std::string> names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Applies each condition of the spec straight to one record, returning false at the first one it
// fails, so the store's indexed answer for the same spec can be checked against it.
inline bool reference_passes(const ChargerOverlayRecord& r, const ChargerFilterSpec& wanted) {
  // A zero minimum means no power filter. Any other value, including a negative one, requires a
  // known power. The comparison is written as a negated >= so that a NaN power fails.
  if (wanted.min_power_kw != 0 &&
      (!r.power_kw || !(static_cast<double>(*r.power_kw) >= wanted.min_power_kw))) {
    return false;
  }
  if (wanted.fast_dc_only && !r.is_fast_dc) return false;
  if (wanted.fast_ac_only && !r.is_fast_ac) return false;
  if (!wanted.operators.empty() &&
      (!r.operator_name || !contains(wanted.operators, *r.operator_name))) {
    return false;
  }
  if (!wanted.networks.empty() && (!r.network || !contains(wanted.networks, *r.network)))
    return false;
  // Each wanted name is normalized and compared with the record's plug names. One matching pair is
  // enough to pass; a record with no plug types fails.
  if (!wanted.plug_types.empty()) {
    if (!r.plug_types) return false;
    bool any = false;
    for (const std::string& have : plug_type_names(*r.plug_types)) {
      for (const std::string& want : wanted.plug_types) any |= normalize_plug_type(want) == have;
    }
    if (!any) return false;
  }
  return true;
}

// Stations that may answer nearest, route and cluster queries.
inline bool on_map(const ChargerOverlayRecord& r) {
  // A NaN latitude fails both comparisons; longitude is only checked to be finite.
  return std::isfinite(r.lon) && r.lat >= -90 && r.lat <= 90;
}

// Random filter filters; the names live in `storage`, which must outlive the wanted.
struct SpecStorage {
  std::vector<std::string> plugs, operators, networks;
};

template <class Random>
ChargerFilterSpec random_spec(Random& rnd, SpecStorage& storage) {
  // Spellings differ in case and spacing, so both plug-name normalization and exact operator
  // matching are exercised.
  static const char* const kPlugs[] = {"TYPE2", "ccs", " chademo", "nacs", "Schuko"};
  static const char* const kOperators[] = {"Op A", "Op B", "op a", "", "none"};
  static const char* const kNetworks[] = {"Net 1", "Net 2", "Net 3"};
  // Clearing also drops the names of any spec built earlier from this storage.
  storage = {};
  ChargerFilterSpec wanted;
  // About one call in three sets a minimum, and a quarter of those use -5.0, which exercises the
  // nonzero negative case in reference_passes.
  if (rnd.one_in(3)) wanted.min_power_kw = rnd.one_in(4) ? -5.0 : rnd.uniform(0, 300);
  wanted.fast_dc_only = rnd.one_in(4);
  wanted.fast_ac_only = rnd.one_in(6);
  if (rnd.one_in(3)) {
    for (size_t i = 1 + rnd.below(2); i > 0; --i) storage.plugs.push_back(kPlugs[rnd.below(5)]);
  }
  if (rnd.one_in(4)) {
    for (size_t i = 1 + rnd.below(2); i > 0; --i) {
      storage.operators.push_back(kOperators[rnd.below(5)]);
    }
  }
  if (rnd.one_in(5)) storage.networks.push_back(kNetworks[rnd.below(3)]);
  // Assigned only after every push_back, so later growth of the vectors cannot move names the spec
  // already refers to.
  wanted.plug_types = storage.plugs;
  wanted.operators = storage.operators;
  wanted.networks = storage.networks;
  return wanted;
}

}  // namespace mirta::test
