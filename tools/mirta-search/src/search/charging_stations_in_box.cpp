// GetChargingStationsInBox: the stations of the charger store inside a box, in file order.
#include <cassert>
#include <string>
#include <vector>

#include "proto/codec.h"
#include "search/search_service_impl.h"

namespace mirta {
namespace {

constexpr size_t kDefaultMaxResults = 800;

std::vector<size_t> select(const ChargerStore& store,
                           const proto::ChargingStationBoxRequest& request) {
  const size_t limit =
      request.max_results > 0 ? static_cast<size_t>(request.max_results) : kDefaultMaxResults;
  return store.select_in_box({.min_lat = request.min_latitude,
                              .max_lat = request.max_latitude,
                              .min_lon = request.min_longitude,
                              .max_lon = request.max_longitude},
                             limit);
}

// What the answer shows of station i, straight from the store's compact map table.
proto::MapChargingStationView station_view(const ChargerStore& store, size_t i) {
  const ChargerStore::Position& position = store.positions()[i];
  const ChargerMapTable& table = store.map_table();
  return {.id = table.id(i),
          .latitude = position.lat,
          .longitude = position.lon,
          .label = table.label(i),
          .power_kw = table.power_kw(i)};
}

}  // namespace

std::optional<grpc::Status> SearchServiceImpl::get_charging_stations_in_box(
    const proto::ChargingStationBoxRequest& request,
    proto::ChargingStationBoxResponse& response) const {
  const std::vector<size_t> selected = select(*charger_store_, request);
  response.stations.reserve(selected.size());
  for (size_t i : selected) {
    const proto::MapChargingStationView v = station_view(*charger_store_, i);
    response.stations.push_back({.id = v.id,
                                 .latitude = v.latitude,
                                 .longitude = v.longitude,
                                 .label = std::string(v.label),
                                 .power_kw = v.power_kw});
  }
  return std::nullopt;
}

// Encoded one station at a time in two passes (sizes, then bytes): no label is copied
// before it is written into the answer, and no message is built.
std::optional<grpc::Status> SearchServiceImpl::encode_charging_stations_in_box(
    const proto::ChargingStationBoxRequest& request, std::string& out) const {
  const std::vector<size_t> selected = select(*charger_store_, request);
  size_t length = 0;
  for (size_t i : selected) length += proto::repeated_station_len(station_view(*charger_store_, i));
  const size_t start = out.size();
  out.resize(start + length);
  char* at = out.data() + start;
  for (size_t i : selected) at = proto::put_repeated_station(at, station_view(*charger_store_, i));
  assert(at == out.data() + out.size());
  return std::nullopt;
}

}  // namespace mirta
