// GetChargingStationsInBox: the stations of the charger store inside a box, in file order.
#include <cassert>
#include <string>
#include <vector>

#include "proto/codec.h"
#include "proto/error_status.h"
#include "search/charger_request.h"
#include "search/search_service_impl.h"

namespace mirta {
namespace {

constexpr size_t kDefaultMaxResults = 800;

// The stations to answer, in store order, and the total when asked for; a request
// without filters or total takes the plain box path.
Result<ChargerStore::BoxSelection> select(const ChargerStore& store,
                                          const proto::ChargingStationBoxRequest& request) {
  const size_t limit =
      request.max_results > 0 ? static_cast<size_t>(request.max_results) : kDefaultMaxResults;
  const ChargerBox box{.min_lat = request.min_latitude,
                       .max_lat = request.max_latitude,
                       .min_lon = request.min_longitude,
                       .max_lon = request.max_longitude};
  if (!has_filter(request.filter) && !request.with_total) {
    return ChargerStore::BoxSelection{store.select_in_box(box, limit), 0};
  }
  Result<ChargerFilter> filter = charger_filter_for(store, request.filter);
  if (!filter) return std::move(filter).error();
  return store.select_in_box(box, *filter, limit, request.with_total);
}

}  // namespace

std::optional<grpc::Status> SearchServiceImpl::get_charging_stations_in_box(
    const proto::ChargingStationBoxRequest& request,
    proto::ChargingStationBoxResponse& response) const {
  const std::shared_ptr<const ChargerStore> store = charger_store();
  Result<ChargerStore::BoxSelection> selected = select(*store, request);
  if (!selected) return proto::status_for(selected.error());
  response.stations.reserve(selected->stations.size());
  for (size_t i : selected->stations) {
    const proto::MapChargingStationView v = station_view(*store, i);
    response.stations.push_back({.id = v.id,
                                 .latitude = v.latitude,
                                 .longitude = v.longitude,
                                 .label = std::string(v.label),
                                 .power_kw = v.power_kw});
  }
  response.total = selected->total;
  return std::nullopt;
}

// Encoded one station at a time in two passes (sizes, then bytes): no label is copied
// before it is written into the answer, and no message is built.
std::optional<grpc::Status> SearchServiceImpl::encode_charging_stations_in_box(
    const proto::ChargingStationBoxRequest& request, std::string& out) const {
  const std::shared_ptr<const ChargerStore> store = charger_store();
  Result<ChargerStore::BoxSelection> selected = select(*store, request);
  if (!selected) return proto::status_for(selected.error());
  size_t length = 0;
  for (size_t i : selected->stations)
    length += proto::repeated_station_len(station_view(*store, i));
  const size_t start = out.size();
  out.resize(start + length);
  char* at = out.data() + start;
  for (size_t i : selected->stations) at = proto::put_repeated_station(at, station_view(*store, i));
  assert(at == out.data() + out.size());
  proto::put_box_total(selected->total, out);
  return std::nullopt;
}

}  // namespace mirta
