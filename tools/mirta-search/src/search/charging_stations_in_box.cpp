// GetChargingStationsInBox: the stations of the charger store inside a box, in file order.
#include <cassert>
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

// Encodes from the store's compact map table instead of the records, one station at a
// time in two passes (sizes, then bytes): no label is copied before it is written into
// the answer, and no message is built.
std::optional<grpc::Status> SearchServiceImpl::encode_charging_stations_in_box(
    const proto::ChargingStationBoxRequest& request, std::string& out) const {
  const std::vector<ChargerStore::Position>& positions = charger_store_->positions();
  const ChargerMapTable& table = charger_store_->map_table();
  auto station = [&](size_t i) -> proto::MapChargingStationView {
    return {.id = table.id(i),
            .latitude = positions[i].lat,
            .longitude = positions[i].lon,
            .label = table.label(i),
            .power_kw = table.power_kw(i)};
  };
  const std::vector<size_t> selected = select(*charger_store_, request);
  size_t length = 0;
  for (size_t i : selected) length += proto::repeated_station_len(station(i));
  const size_t start = out.size();
  out.resize(start + length);
  char* at = out.data() + start;
  for (size_t i : selected) at = proto::put_repeated_station(at, station(i));
  assert(at == out.data() + out.size());
  return std::nullopt;
}

}  // namespace mirta
