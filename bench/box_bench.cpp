// In-process cost of GetChargingStationsInBox over a 200,000-station store: a small box
// that scans the whole store, and a wide box that stops at the default limit.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "service/search_service_impl.h"

namespace mirta {
namespace {

std::shared_ptr<const ChargerStore> make_store(size_t count) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> lat(35.0, 60.0), lon(-10.0, 30.0);
  std::vector<ChargerOverlayRecord> records(count);
  for (size_t i = 0; i < count; ++i) {
    ChargerOverlayRecord& r = records[i];
    r.id = static_cast<int64_t>(i);
    r.source = "bench";
    r.lat = lat(rng);
    r.lon = lon(rng);
    if (i % 3 == 0) r.operator_name = "Operator " + std::to_string(i % 50);
    if (i % 2 == 0) r.power_kw = 22.0f;
  }
  return std::make_shared<const ChargerStore>(std::move(records));
}

void run_box(benchmark::State& state, proto::ChargingStationBoxRequest request) {
  static const auto store = make_store(200000);
  const SearchServiceImpl service(std::make_shared<const CoreSearchRuntime>(), store);
  size_t stations = 0;
  for (auto _ : state) {
    proto::ChargingStationBoxResponse response;
    (void)service.get_charging_stations_in_box(request, response);
    stations = response.stations.size();
    benchmark::DoNotOptimize(response);
  }
  state.counters["stations"] = static_cast<double>(stations);
}

void BM_SmallBoxFullScan(benchmark::State& state) {
  run_box(state, {.min_longitude = 13.3, .min_latitude = 52.4, .max_longitude = 13.6, .max_latitude = 52.6});
}
void BM_WideBoxDefaultLimit(benchmark::State& state) {
  run_box(state, {.min_longitude = -10, .min_latitude = 35, .max_longitude = 30, .max_latitude = 60});
}
BENCHMARK(BM_SmallBoxFullScan);
BENCHMARK(BM_WideBoxDefaultLimit);

}  // namespace
}  // namespace mirta
