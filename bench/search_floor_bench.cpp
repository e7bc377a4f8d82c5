// Per-query cost of SearchLocations inside the process, next to its I/O floor: the
// time to read the query's postings and every candidate's record and text from the
// page cache with no scoring or ranking. Queries come from a TSV file
// (bench/search_queries.tsv); the index from a core search manifest:
//   MIRTA_BENCH_MANIFEST=/path/core-search-manifest.json
//   MIRTA_BENCH_QUERIES=bench/search_queries.tsv search_floor_bench
// (both variables set in the environment of the one command).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core_search/tokens.h"
#include "data/core_search_runtime.h"
#include "search/candidates.h"
#include "search/lexical_bucket.h"
#include "search/search_doc.h"
#include "service/search_service_impl.h"

namespace {

struct BenchQuery {
  std::string label;
  mirta::proto::SearchLocationsRequest request;
};

std::vector<BenchQuery> load_queries(const char* path) {
  std::vector<BenchQuery> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    std::stringstream ss(line);
    for (std::string col; std::getline(ss, col, '\t');) cols.push_back(col);
    BenchQuery q;
    q.label = cols[0] + "/" + cols[1];
    q.request.query = cols[1];
    q.request.limit = 10;
    if (cols.size() >= 5) {
      q.request.near_latitude = std::stod(cols[2]);
      q.request.near_longitude = std::stod(cols[3]);
      q.request.near_radius_m = std::stod(cols[4]);
    }
    out.push_back(std::move(q));
  }
  return out;
}

// Reads what the query needs and nothing more; returns the candidate count.
size_t read_floor(const mirta::CoreSearchRuntime& runtime, const std::string& query, std::string& text) {
  std::vector<std::vector<uint32_t>> lists;
  for (const std::string& token : mirta::core_search::query_tokens_for_and(query)) {
    auto postings = mirta::search::read_token_postings(runtime.lexical_bucket_dir, token);
    if (!postings.ok() || postings->empty()) return 0;
    lists.push_back(std::move(postings).value());
  }
  const auto candidates = mirta::search::intersect_postings(lists);
  if (candidates.empty()) return 0;
  auto files = mirta::search::SearchDocFiles::open(runtime.docs_path, runtime.text_path);
  if (!files.ok()) return 0;
  files->plan_reads(candidates.size());  // as the service does
  for (const uint32_t n : candidates) {
    auto doc = mirta::search::read_search_doc(*files, n, text);
    benchmark::DoNotOptimize(doc);
  }
  return candidates.size();
}

bool register_all() {
  const char* manifest = std::getenv("MIRTA_BENCH_MANIFEST");
  const char* queries = std::getenv("MIRTA_BENCH_QUERIES");
  if (!manifest || !queries) return false;
  auto runtime = mirta::load_from_manifest(manifest);
  if (!runtime.ok()) return false;
  auto shared_runtime = std::make_shared<const mirta::CoreSearchRuntime>(std::move(runtime).value());
  auto service = std::make_shared<const mirta::SearchServiceImpl>(
      shared_runtime, std::make_shared<const mirta::ChargerStore>(std::vector<mirta::ChargerOverlayRecord>{}));
  for (const BenchQuery& q : load_queries(queries)) {
    benchmark::RegisterBenchmark(("floor/" + q.label).c_str(), [shared_runtime, q](benchmark::State& state) {
      std::string text;
      size_t candidates = 0;
      for (auto _ : state) candidates = read_floor(*shared_runtime, q.request.query, text);
      state.counters["candidates"] = static_cast<double>(candidates);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("search/" + q.label).c_str(), [service, q](benchmark::State& state) {
      size_t hits = 0;
      for (auto _ : state) {
        mirta::proto::SearchLocationsResponse response;
        auto status = service->search_locations(q.request, response);
        if (status) state.SkipWithError(status->message.c_str());
        hits = response.hits.size();
      }
      state.counters["hits"] = static_cast<double>(hits);
    })->Unit(benchmark::kMicrosecond);
  }
  return true;
}

const bool registered = register_all();

}  // namespace
