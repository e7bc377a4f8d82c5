/*
 * Checks a request's charger filter fields and turns them into a ChargerFilter over the store's
 * attributes, tells whether any filter is set, and builds a station's map view from its index in
 * the store.
 */
#include "search/charger_request.h"

#include <cmath>
#include <string>

namespace mirta {
namespace {

// The error text names the field and the entry limit.
std::string too_many(std::string_view field) {
  return std::string(field) + " holds more than " +
         std::to_string(proto::ChargerFilterFields::kMaxFilterEntries) + " entries";
}

}  // namespace

// True when any field differs from its default: a nonzero or NaN power, either fast-only flag, or
// a nonempty list.
bool has_filter(const proto::ChargerFilterFields& f) {
  return f.min_power_kw != 0 || std::isnan(f.min_power_kw) || f.fast_dc_only || f.fast_ac_only ||
         !f.plug_types.empty() || !f.operators.empty() || !f.networks.empty();
}

Result<ChargerFilter> charger_filter_for(const ChargerStore& store,
                                         const proto::ChargerFilterFields& f) {
  // Written as a negated comparison so that NaN is rejected too: NaN >= 0 is false, so NaN fails
  // like -1, while 0 passes.
  if (!(f.min_power_kw >= 0)) {
    return Error::invalid_argument("min_power_kw must be a number of at least 0");
  }
  constexpr size_t kMax = proto::ChargerFilterFields::kMaxFilterEntries;
  // The lists are checked in this order, so only the first one over the limit is reported.
  if (f.plug_types.size() > kMax) return Error::invalid_argument(too_many("plug_types"));
  if (f.operators.size() > kMax) return Error::invalid_argument(too_many("operators"));
  if (f.networks.size() > kMax) return Error::invalid_argument(too_many("networks"));
  return ChargerFilter(store.attributes(), {.min_power_kw = f.min_power_kw,
                                            .fast_dc_only = f.fast_dc_only,
                                            .fast_ac_only = f.fast_ac_only,
                                            .plug_types = f.plug_types,
                                            .operators = f.operators,
                                            .networks = f.networks});
}

// `i` must index both positions() and the map table.
proto::MapChargingStationView station_view(const ChargerStore& store, size_t i) {
  const ChargerStore::Position& position = store.positions()[i];
  const ChargerMapTable& table = store.map_table();
  return {.id = table.id(i),
          .latitude = position.lat,
          .longitude = position.lon,
          .label = table.label(i),
          .power_kw = table.power_kw(i)};
}

}  // namespace mirta
