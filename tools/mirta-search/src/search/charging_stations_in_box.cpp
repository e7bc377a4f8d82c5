// GetChargingStationsInBox: the stations of the charger store inside a box, in file order.
#include "data/charger_label.h"
#include "service/search_service_impl.h"

namespace mirta {
namespace {

constexpr size_t kDefaultMaxResults = 800;

proto::MapChargingStation to_station(const ChargerOverlayRecord& r) {
  proto::MapChargingStation out;
  out.id = r.id;
  out.latitude = r.lat;
  out.longitude = r.lon;
  out.label = charger_label(r);
  out.power_kw = r.power_kw ? static_cast<double>(*r.power_kw) : 0.0;
  return out;
}

}  // namespace

std::optional<grpc::Status> SearchServiceImpl::get_charging_stations_in_box(
    const proto::ChargingStationBoxRequest& request,
    proto::ChargingStationBoxResponse& response) const {
  const size_t limit =
      request.max_results > 0 ? static_cast<size_t>(request.max_results) : kDefaultMaxResults;
  const std::vector<size_t> selected =
      charger_store_->select_in_box({.min_lat = request.min_latitude,
                                     .max_lat = request.max_latitude,
                                     .min_lon = request.min_longitude,
                                     .max_lon = request.max_longitude},
                                    limit);
  const std::vector<ChargerOverlayRecord>& records = charger_store_->records();
  response.stations.reserve(selected.size());
  for (size_t i : selected) response.stations.push_back(to_station(records[i]));
  return std::nullopt;
}

}  // namespace mirta
