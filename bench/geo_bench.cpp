// In-process cost of the geocoder requests on a large index (bench/gen_corpus.py, 2M
// documents, built by mirta-index):
//   reverse/1km_10, reverse/20000km_100: ReverseLocations at points near documents
//     (reverse/20000km_100_anywhere: uniform on the sphere, mostly far from any), p50 and
//     p99 per call of wall and CPU time as counters;
//   search/<query>/{plain,all,box_all,1pct,box_city}: SearchLocations and
//     AutocompleteLocations without a filter, with filters every document passes (a set,
//     the whole globe as a box), with an attr3 set held by about 1% of the documents and
//     with a box around a city centre (about 1%) and one around the whole city (about 7%);
//     1pct_cold asks every other time for another value of about 1%, so that no request
//     finds its mask made by the one before.
//   MIRTA_BENCH_MANIFEST=/path/core-search-manifest.json geo_bench
// bench/geo_bench.py runs it and turns its figures into the ratios of the goals.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "data/core_search_runtime.h"
#include "index_format/search_doc_format.h"
#include "search/search_doc.h"
#include "search/search_service_impl.h"

namespace {

using mirta::proto::SearchLocationsRequest;

struct Corpus {
  std::vector<std::pair<double, double>> points;    // near documents
  std::vector<std::pair<double, double>> anywhere;  // uniform on the sphere
  int32_t one_percent_attr3 = 0;
  int32_t other_one_percent_attr3 = 0;  // the next nearest 1%
  double one_percent_share = 0;
};

Corpus sample(const mirta::CoreSearchRuntime& runtime) {
  Corpus c;
  mirta::IndexView view = mirta::open_index_view(runtime);
  auto files = mirta::search::SearchDocFiles::open(view);
  if (!files) return c;
  const size_t n = files->record_count();
  std::map<uint16_t, size_t> attr3;
  for (size_t i = 0; i < n; ++i) {
    ++attr3[mirta::index_format::decode_search_doc(files->record(static_cast<uint32_t>(i)),
                                                   files->layout())
                .attr3];
  }
  std::vector<std::pair<double, uint16_t>> by_distance;  // from a 1% share
  for (const auto& [value, count] : attr3) {
    const double share = static_cast<double>(count) / static_cast<double>(n);
    if (value != mirta::index_format::kNoAttr3)
      by_distance.emplace_back(std::abs(share - 0.01), value);
  }
  std::sort(by_distance.begin(), by_distance.end());
  if (by_distance.size() >= 2) {
    c.one_percent_attr3 = by_distance[0].second;
    c.other_one_percent_attr3 = by_distance[1].second;
    c.one_percent_share =
        static_cast<double>(attr3[by_distance[0].second]) / static_cast<double>(n);
  }
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> jitter(-0.005, 0.005);
  for (int i = 0; i < 2000 && n; ++i) {
    const auto d = mirta::index_format::decode_search_doc(
        files->record(static_cast<uint32_t>(rng() % n)), files->layout());
    c.points.emplace_back(std::clamp(d.latitude + jitter(rng), -90.0, 90.0),
                          std::clamp(d.longitude + jitter(rng), -180.0, 180.0));
  }
  std::uniform_real_distribution<double> unit(-1, 1);
  for (int i = 0; i < 2000; ++i) {
    c.anywhere.emplace_back(std::asin(unit(rng)) * 180 / M_PI, unit(rng) * 180);
  }
  return c;
}

// The CPU time of this thread: unlike the wall clock, it leaves out the time other
// processes held the core, so a slow call of our own stands out from load.
double thread_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double percentile(std::vector<double> v, size_t per_cent) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * per_cent / 100)];
}

// p50/p99 of the wall time per call, of the CPU time per call, and of each point's
// fastest CPU time over all its calls: a point that is slow every time is our work, one
// that is slow once is the machine.
void reverse_bench(benchmark::State& state, std::shared_ptr<const mirta::SearchServiceImpl> service,
                   std::vector<std::pair<double, double>> points, double radius, int32_t limit) {
  std::vector<double> wall;
  std::vector<double> cpu;
  std::vector<double> best(points.size(), 1e300);
  size_t i = 0;
  size_t hits = 0;
  for (auto _ : state) {
    const size_t at = i++ % points.size();
    const auto& [lat, lon] = points[at];
    mirta::proto::ReverseLocationsRequest request;
    request.latitude = lat;
    request.longitude = lon;
    request.radius_m = radius;
    request.limit = limit;
    mirta::proto::ReverseLocationsResponse response;
    const double cpu_start = thread_cpu_us();
    const auto start = std::chrono::steady_clock::now();
    auto status = service->reverse_locations(request, response);
    wall.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    cpu.push_back(thread_cpu_us() - cpu_start);
    best[at] = std::min(best[at], cpu.back());
    if (status) state.SkipWithError(status->message.c_str());
    hits += response.hits.size();
  }
  best.resize(std::min(best.size(), wall.size()));
  state.counters["p50_us"] = percentile(wall, 50);
  state.counters["p99_us"] = percentile(wall, 99);
  state.counters["cpu_p50_us"] = percentile(cpu, 50);
  state.counters["cpu_p99_us"] = percentile(cpu, 99);
  state.counters["best_p99_us"] = percentile(best, 99);
  state.counters["best_max_us"] = percentile(best, 100);
  state.counters["hits"] = static_cast<double>(hits) / static_cast<double>(wall.size());
}

bool register_all() {
  const char* manifest = std::getenv("MIRTA_BENCH_MANIFEST");
  if (!manifest) return false;
  auto runtime = mirta::load_from_manifest(manifest, std::make_shared<mirta::IndexFileCache>());
  if (!runtime.ok()) return false;
  auto shared_runtime =
      std::make_shared<const mirta::CoreSearchRuntime>(std::move(runtime).value());
  auto service = std::make_shared<const mirta::SearchServiceImpl>(
      shared_runtime,
      std::make_shared<const mirta::ChargerStore>(std::vector<mirta::ChargerOverlayRecord>{}));
  const Corpus corpus = sample(*shared_runtime);
  if (corpus.points.empty()) return false;

  benchmark::RegisterBenchmark("reverse/1km_10", reverse_bench, service, corpus.points, 1000.0, 10)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("reverse/20000km_100", reverse_bench, service, corpus.points, 2e7,
                               100)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("reverse/20000km_100_anywhere", reverse_bench, service,
                               corpus.anywhere, 2e7, 100)
      ->Unit(benchmark::kMicrosecond);

  struct Variant {
    const char* name;
    SearchLocationsRequest fields;
    // Asked every other time instead, when set: the thread's mask is then never the one
    // the request needs, and each request makes its own.
    std::optional<SearchLocationsRequest> alternate = std::nullopt;
  };
  SearchLocationsRequest all;
  all.attr1_in = {3};  // every generated document is an address
  SearchLocationsRequest box_all;
  box_all.within = mirta::proto::BoundingBox{-180, -90, 180, 90};
  SearchLocationsRequest one_percent;
  one_percent.attr3_in = {corpus.one_percent_attr3};
  SearchLocationsRequest other_one_percent;
  other_one_percent.attr3_in = {corpus.other_one_percent_attr3};
  // The centre of Berlin: about 1% of the generated documents.
  SearchLocationsRequest box_city;
  box_city.within = mirta::proto::BoundingBox{13.35, 52.48, 13.45, 52.56};
  // All of Berlin: about 7%.
  SearchLocationsRequest box_berlin;
  box_berlin.within = mirta::proto::BoundingBox{13.0, 52.3, 13.8, 52.7};
  const std::vector<Variant> variants = {{"plain", {}},
                                         {"all", all},
                                         {"box_all", box_all},
                                         {"1pct", one_percent},
                                         {"1pct_cold", one_percent, other_one_percent},
                                         {"box_city", box_city},
                                         {"box_berlin", box_berlin}};
  const std::vector<std::pair<const char*, const char*>> queries = {
      {"search", "straße"}, {"search", "street london"}, {"search", "rue paris"},
      {"search", "berlin"}, {"search", "london"},        {"search", "hauptstraße berlin"},
      {"complete", "lond"}, {"complete", "street lo"},   {"complete", "hauptstr"}};
  for (const auto& [method, query] : queries) {
    for (const Variant& v : variants) {
      SearchLocationsRequest request = v.fields;
      request.query = query;
      request.limit = 10;
      std::optional<SearchLocationsRequest> alternate = v.alternate;
      if (alternate) {
        alternate->query = query;
        alternate->limit = 10;
      }
      const bool complete = std::string(method) == "complete";
      const std::string name = std::string(method) + "/" + query + "/" + v.name;
      benchmark::RegisterBenchmark(name.c_str(), [service, request, alternate, complete,
                                                  share = corpus.one_percent_share](
                                                     benchmark::State& state) {
        size_t hits = 0;
        size_t i = 0;
        for (auto _ : state) {
          const SearchLocationsRequest& asked = alternate && i++ % 2 ? *alternate : request;
          mirta::proto::SearchLocationsResponse response;
          auto status = complete ? service->autocomplete_locations(asked, response)
                                 : service->search_locations(asked, response);
          if (status) state.SkipWithError(status->message.c_str());
          hits = response.hits.size();
        }
        state.counters["hits"] = static_cast<double>(hits);
        state.counters["share_1pct"] = share;
      })->Unit(benchmark::kMicrosecond);
    }
  }
  // Typo tolerance: a query with one misspelled word, mended and answered.
  for (const char* query : {"Hauptstrase Berlin", "Frnakfurt", "Marsielle", "Lodnon", "Wrszawa",
                            "Königstraße Müncen", "Thessaloinki", "Kirchwge"}) {
    SearchLocationsRequest request;
    request.query = query;
    request.limit = 10;
    request.fuzzy = true;
    benchmark::RegisterBenchmark((std::string("fuzzy/") + query).c_str(),
                                 [service, request](benchmark::State& state) {
                                   size_t hits = 0;
                                   for (auto _ : state) {
                                     mirta::proto::SearchLocationsResponse response;
                                     auto status = service->search_locations(request, response);
                                     if (status) state.SkipWithError(status->message.c_str());
                                     hits = response.hits.size();
                                   }
                                   state.counters["hits"] = static_cast<double>(hits);
                                 })
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}

const bool registered = register_all();

}  // namespace
