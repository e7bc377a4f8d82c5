// GetChargingStationsInBox: a linear scan of the charger store in file order.
#include "service/search_service_impl.h"

namespace mirta {
namespace {

constexpr size_t kDefaultMaxResults = 800;
constexpr const char* kLabelSeparator = " \u00B7 ";

bool in_box(const ChargerStore::Position& p, const proto::ChargingStationBoxRequest& box) {
  // Plain IEEE comparisons: inclusive edges, false for any NaN, no wrapping. Combined
  // with '&' rather than '&&': the tests have no side effects, and one branch per
  // station instead of four keeps the scan from stalling on mispredictions.
  return (p.lat >= box.min_latitude) & (p.lat <= box.max_latitude) &
         (p.lon >= box.min_longitude) & (p.lon <= box.max_longitude);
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
  const std::vector<ChargerStore::Position>& positions = charger_store_->positions();
  std::vector<size_t> selected;
  for (size_t i = 0; i < positions.size(); ++i) {
    if (!in_box(positions[i], request)) continue;
    selected.push_back(i);
    if (selected.size() == limit) break;
  }
  const std::vector<ChargerOverlayRecord>& records = charger_store_->records();
  response.stations.reserve(selected.size());
  for (size_t i : selected) response.stations.push_back(to_station(records[i]));
  return std::nullopt;
}

}  // namespace mirta
