// In-process cost of GetChargingStationsInBox over a 200,000-station store, before
// and after the grid: "Linear" is the plain scan in store order (the old path),
// "Store" is the store's choice between the grid and the scan, "Service" the whole
// call with the conversion to messages, "Messages encoded" that and their encoding
// (how the call was answered before), "Encoded" the call as served: encoded straight
// from the store's map table. Boxes: small (a city, ~12 stations), medium
// (~800 stations, the scan reaches the end of the store), large (the whole area, the
// scan stops at the default limit of 800) and full (the whole area, no limit). The
// clustered store puts half of the stations around one city. With MIRTA_BENCH_OVERLAY
// naming an overlay file (e.g. one of bench/gen_corpus.py chargers), that file replaces
// the uniform store.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "proto/codec.h"
#include "search/search_service_impl.h"

namespace mirta {
namespace {

std::shared_ptr<const ChargerStore> make_store(size_t count, bool clustered) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> lat(35.0, 60.0), lon(-10.0, 30.0);
  std::normal_distribution<double> city(0, 0.1);
  std::vector<ChargerOverlayRecord> records(count);
  for (size_t i = 0; i < count; ++i) {
    ChargerOverlayRecord& r = records[i];
    r.id = static_cast<int64_t>(i);
    r.source = "bench";
    const bool in_city = clustered && i % 2 == 0;
    r.lat = in_city ? 52.5 + city(rng) : lat(rng);
    r.lon = in_city ? 13.4 + city(rng) : lon(rng);
    if (i % 3 == 0) r.operator_name = "Operator " + std::to_string(i % 50);
    if (i % 2 == 0) r.power_kw = 22.0f;
  }
  return std::make_shared<const ChargerStore>(std::move(records));
}

std::shared_ptr<const ChargerStore> load_or_make_store() {
  if (const char* path = std::getenv("MIRTA_BENCH_OVERLAY")) {
    Result<std::vector<ChargerOverlayRecord>> records = load_charger_overlay_records(path);
    if (!records) {
      std::fprintf(stderr, "%s\n", records.error().message().c_str());
      std::exit(1);
    }
    return std::make_shared<const ChargerStore>(std::move(records).value());
  }
  return make_store(200000, false);
}

const std::shared_ptr<const ChargerStore>& store(bool clustered) {
  static const auto uniform = load_or_make_store();
  static const auto dense = make_store(200000, true);
  return clustered ? dense : uniform;
}

struct Case {
  proto::ChargingStationBoxRequest request;
  bool clustered;
};

const Case kSmall{
    {.min_longitude = 13.3, .min_latitude = 52.4, .max_longitude = 13.6, .max_latitude = 52.6},
    false};
const Case kMedium{
    {.min_longitude = 5, .min_latitude = 45, .max_longitude = 7, .max_latitude = 48.3}, false};
const Case kLarge{
    {.min_longitude = -10, .min_latitude = 35, .max_longitude = 30, .max_latitude = 60}, false};
const Case kFull{{.min_longitude = -10,
                  .min_latitude = 35,
                  .max_longitude = 30,
                  .max_latitude = 60,
                  .max_results = 1 << 30},
                 false};
// A few streets in the city: some hundreds of stations among 100,000 close by.
const Case kClusteredSmall{
    {.min_longitude = 13.39, .min_latitude = 52.49, .max_longitude = 13.41, .max_latitude = 52.51},
    true};

ChargerBox box_of(const proto::ChargingStationBoxRequest& r) {
  return {r.min_latitude, r.max_latitude, r.min_longitude, r.max_longitude};
}
size_t limit_of(const proto::ChargingStationBoxRequest& r) {
  return r.max_results > 0 ? r.max_results : 800;
}

void linear(benchmark::State& state, Case c) {
  const ChargerStore& s = *store(c.clustered);
  size_t stations = 0;
  for (auto _ : state) {
    std::vector<size_t> out;
    select_in_box_linear(s.positions(), box_of(c.request), limit_of(c.request), out);
    stations = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["stations"] = static_cast<double>(stations);
}

void chosen(benchmark::State& state, Case c) {
  const ChargerStore& s = *store(c.clustered);
  size_t stations = 0;
  for (auto _ : state) {
    std::vector<size_t> out = s.select_in_box(box_of(c.request), limit_of(c.request));
    stations = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["stations"] = static_cast<double>(stations);
  state.counters["candidates"] = static_cast<double>(s.grid().candidates(box_of(c.request)));
}

void service(benchmark::State& state, Case c) {
  const SearchServiceImpl service(std::make_shared<const CoreSearchRuntime>(), store(c.clustered));
  size_t stations = 0;
  for (auto _ : state) {
    proto::ChargingStationBoxResponse response;
    (void)service.get_charging_stations_in_box(c.request, response);
    stations = response.stations.size();
    benchmark::DoNotOptimize(response);
  }
  state.counters["stations"] = static_cast<double>(stations);
}

void messages_encoded(benchmark::State& state, Case c) {
  const SearchServiceImpl service(std::make_shared<const CoreSearchRuntime>(), store(c.clustered));
  for (auto _ : state) {
    proto::ChargingStationBoxResponse response;
    (void)service.get_charging_stations_in_box(c.request, response);
    std::string out;
    proto::encode(response, out);
    benchmark::DoNotOptimize(out);
  }
}

void encoded(benchmark::State& state, Case c) {
  const SearchServiceImpl service(std::make_shared<const CoreSearchRuntime>(), store(c.clustered));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    (void)service.encode_charging_stations_in_box(c.request, out);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_GridBuild(benchmark::State& state) {
  const ChargerStore& s = *store(false);
  for (auto _ : state) benchmark::DoNotOptimize(ChargerGrid(s.positions()));
  state.counters["bytes_per_station"] =
      static_cast<double>(s.grid().memory_bytes()) / static_cast<double>(s.positions().size());
}

BENCHMARK_CAPTURE(linear, SmallBox, kSmall);
BENCHMARK_CAPTURE(chosen, SmallBox, kSmall);
BENCHMARK_CAPTURE(service, SmallBox, kSmall);
BENCHMARK_CAPTURE(messages_encoded, SmallBox, kSmall);
BENCHMARK_CAPTURE(encoded, SmallBox, kSmall);
BENCHMARK_CAPTURE(linear, MediumBox, kMedium);
BENCHMARK_CAPTURE(chosen, MediumBox, kMedium);
BENCHMARK_CAPTURE(service, MediumBox, kMedium);
BENCHMARK_CAPTURE(linear, LargeBoxDefaultLimit, kLarge);
BENCHMARK_CAPTURE(chosen, LargeBoxDefaultLimit, kLarge);
BENCHMARK_CAPTURE(service, LargeBoxDefaultLimit, kLarge);
BENCHMARK_CAPTURE(messages_encoded, LargeBoxDefaultLimit, kLarge);
BENCHMARK_CAPTURE(encoded, LargeBoxDefaultLimit, kLarge);
BENCHMARK_CAPTURE(linear, FullScanNoLimit, kFull);
BENCHMARK_CAPTURE(chosen, FullScanNoLimit, kFull);
BENCHMARK_CAPTURE(linear, ClusteredSmallBox, kClusteredSmall);
BENCHMARK_CAPTURE(chosen, ClusteredSmallBox, kClusteredSmall);
BENCHMARK_CAPTURE(service, ClusteredSmallBox, kClusteredSmall);
BENCHMARK(BM_GridBuild)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mirta
