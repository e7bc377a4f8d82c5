// In-process cost of the charging station queries beyond the plain box, over 200,000
// stations spread like a real registry (a third over the land masses, the rest in
// crowded regions; a fifth fast DC): clusters of the world view and of a country at
// zoom 6, with and without filters (the fast flags come precomputed, a minimum power is
// counted on the fly), the 10 nearest fast-DC stations, the stations along a 1,000 km
// route of 2,000 points, and a filtered box with its total. BM_StoreBuild builds a
// store of MIRTA_BENCH_STATIONS stations (default 10,000,000) from records in memory
// and reports its bytes per station.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>

#include "data/charger_nearby.h"
#include "search/search_service_impl.h"

namespace mirta {
namespace {

std::vector<ChargerOverlayRecord> make_records(size_t count) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(0, 1);
  std::normal_distribution<double> spread(0, 1.5);
  const double regions[][2] = {{50, 8}, {40, -95}, {35, 115}, {52, 0}, {-25, 135}, {60, 15}};
  static const char* const kPlugs[] = {"Type2", "CCS;CHAdeMO", "CCS", "Type2;Schuko"};
  std::vector<ChargerOverlayRecord> records(count);
  for (size_t i = 0; i < count; ++i) {
    ChargerOverlayRecord& r = records[i];
    r.id = static_cast<int64_t>(i);
    r.source = "bench";
    if (i % 3 == 0) {
      r.lat = -55 + 125 * unit(rng);
      r.lon = -180 + 360 * unit(rng);
    } else {
      const auto& c = regions[(i / 3) % 6];
      r.lat = c[0] + spread(rng);
      r.lon = c[1] + 2 * spread(rng);
    }
    r.is_fast_dc = i % 5 == 0;
    r.is_fast_ac = i % 7 == 0;
    r.power_kw = r.is_fast_dc ? 150.0f : 11.0f;
    r.plug_types = kPlugs[i % 4];
    if (i % 3 == 0) r.operator_name = "Operator " + std::to_string(i % 50);
  }
  return records;
}

const SearchServiceImpl& service() {
  static const SearchServiceImpl s(std::make_shared<const CoreSearchRuntime>(),
                                   std::make_shared<const ChargerStore>(make_records(200000)));
  return s;
}

proto::ChargingStationClustersRequest world(int zoom) { return {-180, -85, 180, 85, zoom, {}}; }

void BM_Clusters(benchmark::State& state, proto::ChargingStationClustersRequest request) {
  const SearchServiceImpl& s = service();
  size_t clusters = 0;
  for (auto _ : state) {
    proto::ChargingStationClustersResponse response;
    if (s.get_charging_station_clusters(request, response)) state.SkipWithError("refused");
    clusters = response.clusters.size();
    benchmark::DoNotOptimize(response);
  }
  state.counters["clusters"] = static_cast<double>(clusters);
}

proto::ChargingStationClustersRequest fast_dc(proto::ChargingStationClustersRequest r) {
  r.filter.fast_dc_only = true;
  return r;
}
proto::ChargingStationClustersRequest min_power(proto::ChargingStationClustersRequest r) {
  r.filter.min_power_kw = 50;
  return r;
}

void BM_Nearest10FastDc(benchmark::State& state) {
  const SearchServiceImpl& s = service();
  proto::NearestChargingStationsRequest request{50.1, 8.6, 10, 0, {}};
  request.filter.fast_dc_only = true;
  for (auto _ : state) {
    proto::NearbyChargingStationsResponse response;
    if (s.nearest_charging_stations(request, response)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(response);
  }
}

// 2,000 points over 1,000 km, from south to north through the crowded region around 50N 8E.
void BM_Route1000Km(benchmark::State& state) {
  const SearchServiceImpl& s = service();
  proto::ChargingStationsAlongRouteRequest request;
  for (int i = 0; i < 2000; ++i) {
    request.latitudes.push_back(45.5 + 9.0 * i / 1999);
    request.longitudes.push_back(8 + 0.3 * std::sin(i / 100.0));
  }
  request.corridor_m = static_cast<double>(state.range(0));
  request.limit = static_cast<int32_t>(state.range(1));
  size_t found = 0;
  for (auto _ : state) {
    proto::NearbyChargingStationsResponse response;
    if (s.charging_stations_along_route(request, response)) state.SkipWithError("refused");
    found = response.stations.size();
    benchmark::DoNotOptimize(response);
  }
  state.counters["stations"] = static_cast<double>(found);
}

void BM_FilteredBoxWithTotal(benchmark::State& state) {
  const SearchServiceImpl& s = service();
  proto::ChargingStationBoxRequest request;
  request.min_longitude = -180;
  request.min_latitude = -90;
  request.max_longitude = 180;
  request.max_latitude = 90;
  request.filter.fast_dc_only = true;
  request.filter.plug_types = {"ccs"};
  request.with_total = true;
  for (auto _ : state) {
    std::string out;
    if (s.encode_charging_stations_in_box(request, out)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(out);
  }
}

void BM_StoreBuild(benchmark::State& state) {
  const char* env = std::getenv("MIRTA_BENCH_STATIONS");
  const size_t count = env ? std::strtoull(env, nullptr, 10) : 10000000;
  const std::vector<ChargerOverlayRecord> records = make_records(count);
  size_t bytes = 0;
  for (auto _ : state) {
    const ChargerStore store(records);
    bytes = store.memory_bytes();
    // It answers: the world's clusters and the nearest stations to a point.
    std::vector<ChargerCluster> clusters;
    store.clusters().clusters(store.positions(), store.quadtree(), store.attributes(), {},
                              {2, 0, 3, 0, 3}, clusters);
    benchmark::DoNotOptimize(clusters);
    benchmark::DoNotOptimize(
        nearest_stations(store.positions(), store.quadtree(), {}, {50, 8}, 10, INFINITY));
  }
  state.counters["stations"] = static_cast<double>(count);
  state.counters["bytes_per_station"] = static_cast<double>(bytes) / static_cast<double>(count);
}

BENCHMARK_CAPTURE(BM_Clusters, WorldZoom0, world(0));
BENCHMARK_CAPTURE(BM_Clusters, WorldZoom2, world(2));
BENCHMARK_CAPTURE(BM_Clusters, WorldZoom2FastDc, fast_dc(world(2)));
BENCHMARK_CAPTURE(BM_Clusters, WorldZoom2MinPower, min_power(world(2)));
BENCHMARK_CAPTURE(BM_Clusters, CountryZoom6,
                  (proto::ChargingStationClustersRequest{2, 45, 16, 55, 6, {}}));
BENCHMARK_CAPTURE(BM_Clusters, CountryZoom6MinPower,
                  min_power(proto::ChargingStationClustersRequest{2, 45, 16, 55, 6, {}}));
BENCHMARK(BM_Nearest10FastDc);
// Corridor in metres, limit (0: the default 100; 1000: the most a request may ask).
BENCHMARK(BM_Route1000Km)->ArgsProduct({{1000, 5000, 50000}, {0, 1000}});
BENCHMARK(BM_FilteredBoxWithTotal);
BENCHMARK(BM_StoreBuild)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace mirta
