// The charging station methods at the service's edge: refused values name their field,
// and a box request without the new fields answers exactly as before.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "proto/codec.h"
#include "search/search_service_impl.h"

namespace mirta {
namespace {

// Derives every field from id: power is (id % 5) * 20 kW, fast DC is set when id % 3 == 0, and odd
// ids get "CCS" while even ids get "Type2". For example, id 3 gives 60 kW, fast DC and CCS.
ChargerOverlayRecord record(int64_t id, double lat, double lon) {
  ChargerOverlayRecord r;
  r.id = id;
  r.source = "src";
  r.lat = lat;
  r.lon = lon;
  r.power_kw = static_cast<float>(id % 5) * 20;
  r.is_fast_dc = id % 3 == 0;
  r.plug_types = id % 2 ? "CCS" : "Type2";
  return r;
}

// Builds a service with a default-built search runtime and a charger store that takes ownership of
// the records.
SearchServiceImpl service_with(std::vector<ChargerOverlayRecord> records) {
  return SearchServiceImpl(std::make_shared<const CoreSearchRuntime>(),
                           std::make_shared<const ChargerStore>(std::move(records)));
}

// Calls the method through a member pointer and flattens the result into one string: "ok" when no
// status comes back, or else the numeric code, a space and the message. Code 3 is gRPC's
// INVALID_ARGUMENT.
template <class Response, class Request, class Method>
std::string status_of(const SearchServiceImpl& service, Method method, const Request& request) {
  Response response;
  const auto status = (service.*method)(request, response);
  if (!status) return "ok";
  return std::to_string(static_cast<int>(status->code)) + " " + status->message;
}

TEST(ChargerMethods, InvalidValuesAnswerInvalidArgumentNamingTheField) {
  const auto service = service_with({record(1, 1, 1)});
  const double nan = std::nan("");
  const std::vector<std::string> many(65, "x");
  proto::ChargerFilterFields nan_power;
  nan_power.min_power_kw = nan;
  proto::ChargerFilterFields negative_power;
  negative_power.min_power_kw = -1;
  proto::ChargerFilterFields many_plugs;
  many_plugs.plug_types = many;
  proto::ChargerFilterFields many_networks;
  many_networks.networks = many;

  auto box = [&](proto::ChargerFilterFields filter) {
    // The box is lon 0..2 by lat 0..2 with max_results 0; each lambda changes only the field under
    // test.
    proto::ChargingStationBoxRequest r{0, 0, 2, 2, 0};
    r.filter = std::move(filter);
    return status_of<proto::ChargingStationBoxResponse>(
        service, &SearchServiceImpl::get_charging_stations_in_box, r);
  };
  auto nearest = [&](double lat, double lon, double max_distance) {
    return status_of<proto::NearbyChargingStationsResponse>(
        service, &SearchServiceImpl::nearest_charging_stations,
        proto::NearestChargingStationsRequest{lat, lon, 0, max_distance, {}});
  };
  auto route = [&](std::vector<double> lats, std::vector<double> lons, double corridor) {
    return status_of<proto::NearbyChargingStationsResponse>(
        service, &SearchServiceImpl::charging_stations_along_route,
        proto::ChargingStationsAlongRouteRequest{
            std::move(lats), std::move(lons), corridor, 0, {}});
  };
  auto clusters = [&](double min_lon, double min_lat, double max_lon, double max_lat, int zoom) {
    return status_of<proto::ChargingStationClustersResponse>(
        service, &SearchServiceImpl::get_charging_station_clusters,
        proto::ChargingStationClustersRequest{min_lon, min_lat, max_lon, max_lat, zoom, {}});
  };
  // 10001 points is one past the limit, and latitudes and longitudes have the same length, so the
  // point count is the only thing that can fail.
  const std::vector<double> far_route(10001, 1.0);
  const struct {
    std::string got;
    std::string want;
  } cases[] = {
      {box(nan_power), "3 min_power_kw must be a number of at least 0"},
      {box(negative_power), "3 min_power_kw must be a number of at least 0"},
      {box(many_plugs), "3 plug_types holds more than 64 entries"},
      {box(many_networks), "3 networks holds more than 64 entries"},
      {box({}), "ok"},
      {nearest(91, 0, 0), "3 latitude must be a number from -90 to 90"},
      {nearest(0, nan, 0), "3 longitude must be a number from -180 to 180"},
      {nearest(0, 0, -1), "3 max_distance_m must be a number of at least 0"},
      {nearest(0, 0, 0), "ok"},
      {route({1}, {1}, 100), "3 a route needs at least 2 points"},
      {route({1, 2}, {1}, 100), "3 latitudes and longitudes must have the same length"},
      {route({1, nan}, {1, 1}, 100), "3 latitudes[1] must be a number from -90 to 90"},
      {route(far_route, far_route, 100), "3 a route has at most 10000 points"},
      {route({1, 2}, {1, 1}, 0), "3 corridor_m must be more than 0 and at most 50000"},
      {route({1, 2}, {1, 1}, 50001), "3 corridor_m must be more than 0 and at most 50000"},
      {route({1, 2}, {1, 1}, 50000), "ok"},
      {clusters(nan, 0, 1, 1, 3), "3 min_longitude must be a number"},
      {clusters(0, 0, 1, 1, 21), "3 zoom must be from 0 to 20"},
      {clusters(-180, -89, 180, 89, 8),
       "3 the box spans 1048576 cells at zoom 8, more than 65536: zoom out or send a smaller box"},
      {clusters(-180, -85, 180, 85, 6), "ok"},
  };
  // Each row's call has already run when the table was built; this loop only compares the strings.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Old clients send none of the new fields: their answer is byte for byte the plain box
// answer. The same request asking for the total gets those bytes and the total after.
TEST(ChargerMethods, RequestsWithoutNewFieldsAnswerAsBefore) {
  // Draws 3000 records scattered in [-10, 10] and 200 random boxes. Every fourth box is 30 wide,
  // so it can hold more matches than the limit.
  std::mt19937_64 gen(5);
  std::uniform_real_distribution<double> coord(-10, 10);
  std::vector<ChargerOverlayRecord> records;
  for (int64_t i = 0; i < 3000; ++i) records.push_back(record(i, coord(gen), coord(gen)));
  const auto service = service_with(records);
  for (int round = 0; round < 200; ++round) {
    const double lat = coord(gen), lon = coord(gen), size = round % 4 == 0 ? 30 : 2;
    // Limits range over 0..1199, so they fall both below and above the default of 800, and 0 picks
    // the default.
    const int32_t limit = static_cast<int32_t>(gen() % 1200);
    proto::ChargingStationBoxRequest request{lon, lat, lon + size, lat + size, limit};
    std::string plain;
    // An empty optional means the call succeeded.
    ASSERT_FALSE(service.encode_charging_stations_in_box(request, plain));
    // The reference: the first `limit` stations in the box in store order, encoded.
    proto::ChargingStationBoxResponse want;
    uint64_t total = 0;
    // Rebuilds the expected answer by scanning the records in store order with inclusive bounds on
    // all four edges.
    for (const ChargerOverlayRecord& r : records) {
      if (!(r.lat >= lat && r.lat <= lat + size && r.lon >= lon && r.lon <= lon + size)) continue;
      ++total;
      // A limit of 0 falls back to 800; this loop never produces a negative limit.
      if (want.stations.size() < static_cast<size_t>(limit > 0 ? limit : 800)) {
        // These records set no operator or network, so the label is always the source, a separator
        // and the id.
        want.stations.push_back({r.id, r.lat, r.lon, "src \xC2\xB7 " + std::to_string(r.id),
                                 static_cast<double>(*r.power_kw)});
      }
    }
    std::string want_bytes;
    proto::encode(want, want_bytes);
    ASSERT_EQ(plain, want_bytes) << "round " << round;

    // Asking for the total must leave the station bytes unchanged and append only the total.
    request.with_total = true;
    std::string with_total;
    ASSERT_FALSE(service.encode_charging_stations_in_box(request, with_total));
    // The total counts every match in the box, including those cut off by the limit.
    want.total = total;
    want_bytes.clear();
    proto::encode(want, want_bytes);
    ASSERT_EQ(with_total, want_bytes) << "round " << round;
  }
}

TEST(ChargerMethods, FiltersApplyThroughTheService) {
  const auto service = service_with(
      {record(0, 1, 1), record(1, 1, 1), record(2, 1, 1), record(3, 1, 1), record(4, 1, 1)});
  // Records 0 and 3 are fast DC because their id is divisible by 3, and of those only the odd id 3
  // has CCS. Lowercase "ccs" still matches "CCS". The limit of 1 and the total of 1 agree.
  proto::ChargingStationBoxRequest request{0, 0, 2, 2, 1};
  request.filter.fast_dc_only = true;
  request.filter.plug_types = {"ccs"};
  request.with_total = true;
  proto::ChargingStationBoxResponse response;
  ASSERT_FALSE(service.get_charging_stations_in_box(request, response));
  // Fast DC: 0 and 3; of those only 3 has CCS.
  ASSERT_EQ(response.stations.size(), 1u);
  EXPECT_EQ(response.stations[0].id, 3);
  EXPECT_EQ(response.total, 1u);
}

}  // namespace
}  // namespace mirta
