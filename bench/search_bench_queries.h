// What the in-process search benches share: the service over an index named by its
// manifest, and the location queries they time, read from a TSV file
// (bench/search_queries.tsv: class, query, optional bias columns) as requests of limit 10.
#pragma once

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "data/core_search_runtime.h"
#include "proto/messages.h"
#include "search/search_service_impl.h"

namespace mirta::bench {

struct BenchQuery {
  std::string label;  // class/query
  proto::SearchLocationsRequest request;
};

inline std::vector<BenchQuery> load_queries(const char* path) {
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

struct BenchService {
  std::shared_ptr<const CoreSearchRuntime> runtime;
  std::shared_ptr<const SearchServiceImpl> service;  // without chargers
};

// The service over the index of `manifest`; null members when it does not load.
inline BenchService open_bench_service(const char* manifest) {
  auto runtime = load_from_manifest(manifest, std::make_shared<IndexFileCache>());
  if (!runtime.ok()) return {};
  auto shared_runtime = std::make_shared<const CoreSearchRuntime>(std::move(runtime).value());
  auto service = std::make_shared<const SearchServiceImpl>(
      shared_runtime, std::make_shared<const ChargerStore>(std::vector<ChargerOverlayRecord>{}));
  return {shared_runtime, service};
}

// One call; a failed one stops the benchmark with its message. Returns the hit count.
inline size_t search_once(const SearchServiceImpl& service,
                          const proto::SearchLocationsRequest& request, benchmark::State& state) {
  proto::SearchLocationsResponse response;
  auto status = service.search_locations(request, response);
  if (status) state.SkipWithError(status->message.c_str());
  return response.hits.size();
}

}  // namespace mirta::bench
