// In-process cost of the geocoder requests on a large index (bench/gen_corpus.py, 2M
// documents, built by mirta-index):
//   reverse/1km_10, reverse/20000km_100: ReverseLocations at points near documents,
//     p50 and p99 per call as counters;
//   search/<query>/{plain,all,box_all,1pct,box_city}: SearchLocations and
//     AutocompleteLocations without a filter, with filters every document passes (a set,
//     the whole globe as a box), with an attr3 set held by about 1% of the documents and
//     with a box around a city centre (about 1%).
//   MIRTA_BENCH_MANIFEST=/path/core-search-manifest.json geo_bench
// bench/geo_bench.py runs it and turns its figures into the ratios of the goals.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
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
  std::vector<std::pair<double, double>> points;  // near documents
  int32_t one_percent_attr3 = 0;
  double one_percent_share = 0;
};

Corpus sample(const mirta::CoreSearchRuntime& runtime) {
  Corpus c;
  mirta::IndexView view = mirta::open_index_view(runtime);
  auto files = mirta::search::SearchDocFiles::open(view);
  if (!files) return c;
  const auto docs = files->docs();
  const size_t n = docs.size() / mirta::index_format::kSearchDocSize;
  std::map<uint16_t, size_t> attr3;
  for (size_t i = 0; i < n; ++i) {
    ++attr3[mirta::index_format::decode_search_doc(docs.data() + i * 28).attr3];
  }
  double best = 1;
  for (const auto& [value, count] : attr3) {
    const double share = static_cast<double>(count) / static_cast<double>(n);
    if (value != mirta::index_format::kNoAttr3 && std::abs(share - 0.01) < best) {
      best = std::abs(share - 0.01);
      c.one_percent_attr3 = value;
      c.one_percent_share = share;
    }
  }
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> jitter(-0.005, 0.005);
  for (int i = 0; i < 2000 && n; ++i) {
    const auto d = mirta::index_format::decode_search_doc(docs.data() + (rng() % n) * 28);
    c.points.emplace_back(std::clamp(d.latitude + jitter(rng), -90.0, 90.0),
                          std::clamp(d.longitude + jitter(rng), -180.0, 180.0));
  }
  return c;
}

void reverse_bench(benchmark::State& state, std::shared_ptr<const mirta::SearchServiceImpl> service,
                   std::vector<std::pair<double, double>> points, double radius, int32_t limit) {
  std::vector<double> micros;
  size_t i = 0;
  size_t hits = 0;
  for (auto _ : state) {
    const auto& [lat, lon] = points[i++ % points.size()];
    mirta::proto::ReverseLocationsRequest request;
    request.latitude = lat;
    request.longitude = lon;
    request.radius_m = radius;
    request.limit = limit;
    mirta::proto::ReverseLocationsResponse response;
    const auto start = std::chrono::steady_clock::now();
    auto status = service->reverse_locations(request, response);
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    if (status) state.SkipWithError(status->message.c_str());
    hits += response.hits.size();
  }
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.counters["hits"] = static_cast<double>(hits) / static_cast<double>(micros.size());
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

  struct Variant {
    const char* name;
    SearchLocationsRequest fields;
  };
  SearchLocationsRequest all;
  all.attr1_in = {3};  // every generated document is an address
  SearchLocationsRequest box_all;
  box_all.within = mirta::proto::BoundingBox{-180, -90, 180, 90};
  SearchLocationsRequest one_percent;
  one_percent.attr3_in = {corpus.one_percent_attr3};
  // The centre of Berlin: about 1% of the generated documents.
  SearchLocationsRequest box_city;
  box_city.within = mirta::proto::BoundingBox{13.35, 52.48, 13.45, 52.56};
  const std::vector<Variant> variants = {{"plain", {}},
                                         {"all", all},
                                         {"box_all", box_all},
                                         {"1pct", one_percent},
                                         {"box_city", box_city}};
  const std::vector<std::pair<const char*, const char*>> queries = {
      {"search", "straße"}, {"search", "street london"}, {"search", "rue paris"},
      {"search", "berlin"}, {"search", "london"},        {"search", "hauptstraße berlin"},
      {"complete", "lond"}, {"complete", "street lo"},   {"complete", "hauptstr"}};
  for (const auto& [method, query] : queries) {
    for (const Variant& v : variants) {
      SearchLocationsRequest request = v.fields;
      request.query = query;
      request.limit = 10;
      const bool complete = std::string(method) == "complete";
      const std::string name = std::string(method) + "/" + query + "/" + v.name;
      benchmark::RegisterBenchmark(name.c_str(), [service, request, complete,
                                                  corpus](benchmark::State& state) {
        size_t hits = 0;
        for (auto _ : state) {
          mirta::proto::SearchLocationsResponse response;
          auto status = complete ? service->autocomplete_locations(request, response)
                                 : service->search_locations(request, response);
          if (status) state.SkipWithError(status->message.c_str());
          hits = response.hits.size();
        }
        state.counters["hits"] = static_cast<double>(hits);
        state.counters["share_1pct"] = corpus.one_percent_share;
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
