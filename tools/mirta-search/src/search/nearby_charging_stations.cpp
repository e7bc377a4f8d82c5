// NearestChargingStations and ChargingStationsAlongRoute: requests checked, answered by
// data/charger_nearby.h, stations shown as the box shows them plus their distances.
#include <cmath>
#include <string>
#include <vector>

#include "data/charger_nearby.h"
#include "proto/error_status.h"
#include "search/charger_request.h"
#include "search/search_service_impl.h"

namespace mirta {
namespace {

// A limit of 0 or below takes the default and a larger one is cut to the maximum, so a nearest
// request with limit 500 returns at most 100 stations.
constexpr int32_t kDefaultNearest = 10;
constexpr int32_t kMaxNearest = 100;
constexpr int32_t kDefaultAlongRoute = 100;
constexpr int32_t kMaxAlongRoute = 1000;
// A route longer than this is refused before any of its points is checked; a corridor must lie in
// (0, kMaxCorridorM] metres.
constexpr size_t kMaxRoutePoints = 10000;
constexpr double kMaxCorridorM = 50000;

// clamp_limit(0, 10, 100) and clamp_limit(-3, 10, 100) give 10, clamp_limit(7, 10, 100) gives 7,
// and clamp_limit(250, 10, 100) gives 100.
size_t clamp_limit(int32_t limit, int32_t default_limit, int32_t max_limit) {
  if (limit <= 0) return static_cast<size_t>(default_limit);
  return static_cast<size_t>(std::min(limit, max_limit));
}

// The negated range tests also refuse NaN, because every comparison with NaN is false. The
// latitude is tested first, so its error wins when both values are bad. Field names come from the
// caller so that route errors can name the point.
std::optional<Error> check_point(double lat, double lon, const std::string& lat_field,
                                 const std::string& lon_field) {
  if (!(lat >= -90 && lat <= 90)) {
    return Error::invalid_argument(lat_field + " must be a number from -90 to 90");
  }
  if (!(lon >= -180 && lon <= 180)) {
    return Error::invalid_argument(lon_field + " must be a number from -180 to 180");
  }
  return std::nullopt;
}

// Keeps the order of found. Id, position, label and power come from station_view, the label copied
// into an owned string; distance_m and along_m come from the search result.
void fill(const ChargerStore& store, const std::vector<StationDistance>& found,
          proto::NearbyChargingStationsResponse& response) {
  response.stations.reserve(found.size());
  for (const StationDistance& d : found) {
    const proto::MapChargingStationView v = station_view(store, d.station);
    response.stations.push_back({.id = v.id,
                                 .latitude = v.latitude,
                                 .longitude = v.longitude,
                                 .label = std::string(v.label),
                                 .power_kw = v.power_kw,
                                 .distance_m = d.distance_m,
                                 .along_m = d.along_m});
  }
}

// The checks run as point, then distance, then filter, so the first one that fails is the error
// returned.
Result<std::vector<StationDistance>> nearest(const ChargerStore& store,
                                             const proto::NearestChargingStationsRequest& r) {
  if (auto error = check_point(r.latitude, r.longitude, "latitude", "longitude")) return *error;
  if (!(r.max_distance_m >= 0)) {
    return Error::invalid_argument("max_distance_m must be a number of at least 0");
  }
  Result<ChargerFilter> filter = charger_filter_for(store, r.filter);
  if (!filter) return std::move(filter).error();
  // A max_distance_m of 0 means no distance bound; negative and NaN values were already refused by
  // the negated test above.
  const double max_distance = r.max_distance_m == 0 ? INFINITY : r.max_distance_m;
  return nearest_stations(store.positions(), store.quadtree(), *filter, {r.latitude, r.longitude},
                          clamp_limit(r.limit, kDefaultNearest, kMaxNearest), max_distance);
}

// The route's shape is checked before any coordinate: arrays of different lengths, fewer than 2
// points or more than kMaxRoutePoints fail without reading a point.
Result<std::vector<StationDistance>> along_route(
    const ChargerStore& store, const proto::ChargingStationsAlongRouteRequest& r) {
  if (r.latitudes.size() != r.longitudes.size()) {
    return Error::invalid_argument("latitudes and longitudes must have the same length");
  }
  if (r.latitudes.size() < 2) return Error::invalid_argument("a route needs at least 2 points");
  if (r.latitudes.size() > kMaxRoutePoints) {
    return Error::invalid_argument("a route has at most " + std::to_string(kMaxRoutePoints) +
                                   " points");
  }
  std::vector<ChargerPosition> route;
  route.reserve(r.latitudes.size());
  for (size_t i = 0; i < r.latitudes.size(); ++i) {
    // The index suffix goes into both field names, so a bad longitude at point 4 is reported as
    // "longitudes[4] must be a number from -180 to 180".
    const std::string at = "[" + std::to_string(i) + "]";
    if (auto error =
            check_point(r.latitudes[i], r.longitudes[i], "latitudes" + at, "longitudes" + at)) {
      return *error;
    }
    route.push_back({r.latitudes[i], r.longitudes[i]});
  }
  // Checked after the points, so a request with both a bad point and a bad corridor reports the
  // point; NaN fails the negated test.
  if (!(r.corridor_m > 0 && r.corridor_m <= kMaxCorridorM)) {
    return Error::invalid_argument("corridor_m must be more than 0 and at most 50000");
  }
  // The filter is built only after every request check has passed.
  Result<ChargerFilter> filter = charger_filter_for(store, r.filter);
  if (!filter) return std::move(filter).error();
  return stations_along_route(store.positions(), store.quadtree(), *filter, route, r.corridor_m,
                              clamp_limit(r.limit, kDefaultAlongRoute, kMaxAlongRoute));
}

}  // namespace

// The store is taken once and held by the shared_ptr until the call returns, so the search and
// fill read the same store.
std::optional<grpc::Status> SearchServiceImpl::nearest_charging_stations(
    const proto::NearestChargingStationsRequest& request,
    proto::NearbyChargingStationsResponse& response) const {
  const std::shared_ptr<const ChargerStore> store = charger_store();
  Result<std::vector<StationDistance>> found = nearest(*store, request);
  // On error the response is left untouched and the status is returned; nullopt means success.
  if (!found) return proto::status_for(found.error());
  fill(*store, *found, response);
  return std::nullopt;
}

// Same flow as nearest_charging_stations, with the route checks of along_route.
std::optional<grpc::Status> SearchServiceImpl::charging_stations_along_route(
    const proto::ChargingStationsAlongRouteRequest& request,
    proto::NearbyChargingStationsResponse& response) const {
  const std::shared_ptr<const ChargerStore> store = charger_store();
  Result<std::vector<StationDistance>> found = along_route(*store, request);
  if (!found) return proto::status_for(found.error());
  fill(*store, *found, response);
  return std::nullopt;
}

}  // namespace mirta
