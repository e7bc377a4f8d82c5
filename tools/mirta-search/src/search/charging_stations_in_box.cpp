// GetChargingStationsInBox: the stations of the charger store inside a box, in file order.
#include <string>
#include <vector>

#include "data/charger_label.h"
#include "proto/codec.h"
#include "service/search_service_impl.h"

namespace mirta {
namespace {

constexpr size_t kDefaultMaxResults = 800;

std::vector<size_t> select(const ChargerStore& store, const proto::ChargingStationBoxRequest& request) {
  const size_t limit =
      request.max_results > 0 ? static_cast<size_t>(request.max_results) : kDefaultMaxResults;
  return store.select_in_box({.min_lat = request.min_latitude,
                              .max_lat = request.max_latitude,
                              .min_lon = request.min_longitude,
                              .max_lon = request.max_longitude},
                             limit);
}

double power_of(const ChargerOverlayRecord& r) {
  return r.power_kw ? static_cast<double>(*r.power_kw) : 0.0;
}

}  // namespace

std::optional<grpc::Status> SearchServiceImpl::get_charging_stations_in_box(
    const proto::ChargingStationBoxRequest& request,
    proto::ChargingStationBoxResponse& response) const {
  const std::vector<ChargerOverlayRecord>& records = charger_store_->records();
  const std::vector<size_t> selected = select(*charger_store_, request);
  response.stations.reserve(selected.size());
  for (size_t i : selected) {
    const ChargerOverlayRecord& r = records[i];
    response.stations.push_back(
        {.id = r.id, .latitude = r.lat, .longitude = r.lon, .label = charger_label(r), .power_kw = power_of(r)});
  }
  return std::nullopt;
}

// Encodes from the store's compact map table instead of the records: no label is
// copied before it is written into the answer.
std::optional<grpc::Status> SearchServiceImpl::encode_charging_stations_in_box(
    const proto::ChargingStationBoxRequest& request, std::string& out) const {
  const std::vector<ChargerStore::Position>& positions = charger_store_->positions();
  const ChargerMapTable& table = charger_store_->map_table();
  const std::vector<size_t> selected = select(*charger_store_, request);
  std::vector<proto::MapChargingStationView> stations;
  stations.reserve(selected.size());
  for (size_t i : selected) {
    stations.push_back({.id = table.id(i),
                        .latitude = positions[i].lat,
                        .longitude = positions[i].lon,
                        .label = table.label(i),
                        .power_kw = table.power_kw(i)});
  }
  proto::encode_charging_stations(stations, out);
  return std::nullopt;
}

}  // namespace mirta
