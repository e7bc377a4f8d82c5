// Per-query cost of SearchLocations inside the process, next to two floors with no
// scoring or ranking: "resident/" reads the query's postings and every candidate's
// record and text from the index mappings the service keeps (already resident, no
// system call per candidate); "pagecache/" reads the records and texts from the page
// cache with one positioned read each, as every request did before the mappings. Queries come from
// a TSV file (bench/search_queries.tsv); the index from a core search manifest:
//   MIRTA_BENCH_MANIFEST=/path/core-search-manifest.json
//   MIRTA_BENCH_QUERIES=bench/search_queries.tsv search_floor_bench
// (both variables set in the environment of the one command).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/file_handle.h"
#include "core_search/tokens.h"
#include "data/core_search_runtime.h"
#include "index_format/search_doc_format.h"
#include "search/candidates.h"
#include "search/lexical_bucket.h"
#include "search/search_doc.h"
#include "search/search_service_impl.h"
#include "search_bench_queries.h"

namespace {

using mirta::bench::BenchQuery;
using mirta::bench::load_queries;

// Reads exactly out.size() bytes at `offset`; false on an error or a file that ends first.
bool pread_exact(int fd, uint64_t offset, std::span<std::byte> out) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n =
        ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The query's candidates, looked up through `view` with the lists read in place, as the
// service does; empty when some token has none.
std::vector<uint32_t> lookup(mirta::IndexView& view, const std::string& query) {
  std::vector<mirta::search::PostingsView> lists;
  for (const std::string& token : mirta::core_search::query_tokens_for_and(query)) {
    auto postings = mirta::search::find_token_postings(view, token);
    if (!postings.ok() || postings->empty()) return {};
    lists.push_back(std::move(postings).value());
  }
  std::vector<uint32_t> out;
  mirta::search::intersect_postings(std::span<const mirta::search::PostingsView>(lists), out);
  return out;
}

// Reads what the query needs and nothing more from the kept mappings; returns the
// candidate count.
size_t resident_floor(const mirta::CoreSearchRuntime& runtime, const std::string& query,
                      std::string& text) {
  mirta::IndexView view = mirta::open_index_view(runtime);
  const auto candidates = lookup(view, query);
  if (candidates.empty()) return 0;
  auto files = mirta::search::SearchDocFiles::open(view);
  if (!files.ok()) return 0;
  const mirta::search::SearchDocPrefetcher prefetcher(*files, candidates);  // as the service does
  for (size_t i = 0; i < candidates.size(); ++i) {
    prefetcher.before(i);
    auto doc = mirta::search::read_search_doc(*files, candidates[i], text);
    benchmark::DoNotOptimize(doc);
  }
  return candidates.size();
}

// The same with a positioned read per record and per text, the files opened per query.
size_t pagecache_floor(const mirta::CoreSearchRuntime& runtime, const std::string& query,
                       std::string& text) {
  mirta::IndexView view = mirta::open_index_view(runtime);
  const auto candidates = lookup(view, query);
  if (candidates.empty()) return 0;
  auto docs = mirta::open_for_reading(runtime.docs_path);
  auto texts = mirta::open_for_reading(runtime.text_path);
  if (!docs.ok() || !texts.ok()) return 0;
  const mirta::index_format::SearchDocLayout layout = runtime.docs_layout;
  std::byte buffer[mirta::index_format::kWideSearchDocSize];
  const std::span record(buffer, layout.record_size);
  for (const uint32_t n : candidates) {
    if (!pread_exact(docs->fd(), uint64_t{n} * layout.record_size, record)) return 0;
    const mirta::index_format::SearchDoc doc =
        mirta::index_format::decode_search_doc(buffer, layout);
    text.resize(doc.text_length);
    auto bytes = std::as_writable_bytes(std::span(text.data(), text.size()));
    if (!pread_exact(texts->fd(), doc.text_offset, bytes)) return 0;
    benchmark::DoNotOptimize(text);
  }
  return candidates.size();
}

bool register_all() {
  const char* manifest = std::getenv("MIRTA_BENCH_MANIFEST");
  const char* queries = std::getenv("MIRTA_BENCH_QUERIES");
  if (!manifest || !queries) return false;
  const mirta::bench::BenchService opened = mirta::bench::open_bench_service(manifest);
  if (!opened.service) return false;
  const auto& shared_runtime = opened.runtime;
  const auto& service = opened.service;
  for (const BenchQuery& q : load_queries(queries)) {
    for (const auto& [name, floor] :
         {std::pair{"resident/", &resident_floor}, std::pair{"pagecache/", &pagecache_floor}}) {
      benchmark::RegisterBenchmark((name + q.label).c_str(), [shared_runtime, q,
                                                              floor](benchmark::State& state) {
        std::string text;
        size_t candidates = 0;
        for (auto _ : state) candidates = floor(*shared_runtime, q.request.query, text);
        state.counters["candidates"] = static_cast<double>(candidates);
      })->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark(("search/" + q.label).c_str(), [service,
                                                                 q](benchmark::State& state) {
      size_t hits = 0;
      for (auto _ : state) {
        hits = mirta::bench::search_once(*service, q.request, state);
      }
      state.counters["hits"] = static_cast<double>(hits);
    })->Unit(benchmark::kMicrosecond);
  }
  return true;
}

const bool registered = register_all();

}  // namespace
