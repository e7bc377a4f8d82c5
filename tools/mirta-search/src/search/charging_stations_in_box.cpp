// GetChargingStationsInBox: a linear scan of the charger store in file order.
#include "service/search_service_impl.h"

namespace mirta {
namespace {

constexpr size_t kDefaultMaxResults = 800;
constexpr const char* kLabelSeparator = " \u00B7 ";

bool in_box(const ChargerOverlayRecord& r, const proto::ChargingStationBoxRequest& box) {
  // Plain IEEE comparisons: inclusive edges, false for any NaN, no wrapping.
  return r.lat >= box.min_latitude && r.lat <= box.max_latitude && r.lon >= box.min_longitude &&
         r.lon <= box.max_longitude;
}

std::string label_of(const ChargerOverlayRecord& r) {
  if (r.operator_name) return *r.operator_name;
  if (r.network) return *r.network;
  return r.source + kLabelSeparator + std::to_string(r.id);
}

proto::MapChargingStation to_station(const ChargerOverlayRecord& r) {
  proto::MapChargingStation out;
  out.id = r.id;
  out.latitude = r.lat;
  out.longitude = r.lon;
  out.label = label_of(r);
  out.power_kw = r.power_kw ? static_cast<double>(*r.power_kw) : 0.0;
  return out;
}

}  // namespace

std::optional<grpc::Status> SearchServiceImpl::get_charging_stations_in_box(
    const proto::ChargingStationBoxRequest& request, proto::ChargingStationBoxResponse& response) const {
  const size_t limit = request.max_results > 0 ? static_cast<size_t>(request.max_results) : kDefaultMaxResults;
  std::vector<const ChargerOverlayRecord*> selected;
  for (const ChargerOverlayRecord& record : charger_store_->records()) {
    if (!in_box(record, request)) continue;
    selected.push_back(&record);
    if (selected.size() == limit) break;
  }
  response.stations.reserve(selected.size());
  for (const ChargerOverlayRecord* record : selected) response.stations.push_back(to_station(*record));
  return std::nullopt;
}

}  // namespace mirta
