// SearchLocations inside the process with the processor caches emptied before each call,
// as a service often meets a request: after the client, other processes and other
// requests ran on its core. "warm/" repeats the call back to back (what
// search_floor_bench's "search/" shows); "cold-l2/" first writes a buffer larger than a
// core's private cache, "cold-llc/" one larger than the shared cache as well. Only the
// call is timed. Queries and index as for search_floor_bench:
//   MIRTA_BENCH_MANIFEST=/path/core-search-manifest.json
//   MIRTA_BENCH_QUERIES=bench/search_queries.tsv cold_search_bench
// MIRTA_BENCH_LLC_MIB sets the larger buffer (default 256).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "search_bench_queries.h"

namespace {

using mirta::bench::BenchQuery;
using mirta::bench::load_queries;

// Writes every cache line of `buffer`, pushing out what the caches held.
void sweep(std::vector<char>& buffer) {
  constexpr size_t kLine = 64;
  for (size_t i = 0; i < buffer.size(); i += kLine) buffer[i] = static_cast<char>(buffer[i] + 1);
  benchmark::ClobberMemory();
}

bool register_all() {
  const char* manifest = std::getenv("MIRTA_BENCH_MANIFEST");
  const char* queries = std::getenv("MIRTA_BENCH_QUERIES");
  if (!manifest || !queries) return false;
  const char* llc_env = std::getenv("MIRTA_BENCH_LLC_MIB");
  const size_t llc_mib = llc_env ? std::strtoul(llc_env, nullptr, 10) : 256;
  const mirta::bench::BenchService opened = mirta::bench::open_bench_service(manifest);
  if (!opened.service) return false;
  const auto& service = opened.service;
  constexpr size_t kMiB = size_t{1} << 20;
  for (const BenchQuery& q : load_queries(queries)) {
    for (const auto& [name, sweep_mib] :
         {std::pair{"warm/", size_t{0}}, std::pair{"cold-l2/", size_t{16}},
          std::pair{"cold-llc/", llc_mib}}) {
      const size_t bytes = sweep_mib * kMiB;
      benchmark::RegisterBenchmark((name + q.label).c_str(), [service, q,
                                                              bytes](benchmark::State& state) {
        std::vector<char> buffer(bytes);
        size_t hits = 0;
        for (auto _ : state) {
          if (!buffer.empty()) {
            state.PauseTiming();
            sweep(buffer);
            state.ResumeTiming();
          }
          hits = mirta::bench::search_once(*service, q.request, state);
        }
        state.counters["hits"] = static_cast<double>(hits);
      })->Unit(benchmark::kMicrosecond);
    }
  }
  return true;
}

const bool registered = register_all();

}  // namespace
