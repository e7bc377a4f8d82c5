// What the charging station methods share: the filters of a request checked and turned
// into a ChargerFilter, and a station as an answer shows it. Stateless; thread-safe.
#pragma once

#include <cstddef>

#include "base/result.h"
#include "data/charger_filter.h"
#include "data/charger_store.h"
#include "proto/codec.h"
#include "proto/messages.h"

namespace mirta {

// INVALID_ARGUMENT naming the field for a NaN or negative min_power_kw or a list of
// more than 64 entries. The filter reads `store`'s attributes, which must outlive it.
Result<ChargerFilter> charger_filter_for(const ChargerStore& store,
                                         const proto::ChargerFilterFields& fields);

// True when a request sets any filter field.
bool has_filter(const proto::ChargerFilterFields& fields);

// What an answer shows of station i, its label still in the store's map table.
proto::MapChargingStationView station_view(const ChargerStore& store, size_t i);

}  // namespace mirta
