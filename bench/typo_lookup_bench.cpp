// Cost of the typo lookups over a token dictionary, alone: for the words being typed that
// no token starts with (every prefix of 5 or more characters of every word of the typed
// texts), the prefixes tried for them (the walk over prefixes, their postings summed and
// ranked); and for the whole words without postings, the walk over whole tokens at
// distance 1 and 2. Per call: median, p99 and the slowest, in the thread's CPU time,
// and how many prefixes or tokens a call finds. Texts with typos come from
// `bench/autocomplete_bench.py --typos --write-queries FILE`.
//   MIRTA_BENCH_DICTIONARY=/path/core-search-lexical-buckets/core-search-token-dictionary.bin
//   MIRTA_BENCH_KEYSTROKES=queries.txt typo_lookup_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core_search/unicode_text.h"
#include "core_search/word_runs.h"
#include "search/fuzzy_autocomplete.h"
#include "search/token_dictionary.h"
#include "search/typo_lookup.h"

namespace {

using mirta::search::TokenDictionary;

double thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

struct Words {
  std::vector<std::string> unmatched_prefixes;  // 5+ characters, no token starts with them
  std::vector<std::string> missing_words;       // whole words without a token
};

Words words_of(const TokenDictionary& dict, const char* path) {
  std::set<std::string> prefixes, missing;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const std::string lowered = mirta::core_search::lowercase_full(line);
    mirta::core_search::for_each_word_run(lowered, [&](std::string_view run, size_t chars) {
      if (chars < mirta::search::kMinPrefixTypoChars) return;
      auto found = dict.find(run);
      if (found && !*found) missing.emplace(run);
      size_t pos = 0;
      for (size_t n = 0; pos < run.size(); ++n) {
        mirta::core_search::next_scalar(run, pos);
        if (n + 1 < mirta::search::kMinPrefixTypoChars) continue;
        auto range = dict.prefix_range(run.substr(0, pos));
        if (range && range->first == range->second) prefixes.emplace(run.substr(0, pos));
      }
    });
  }
  return {{prefixes.begin(), prefixes.end()}, {missing.begin(), missing.end()}};
}

// Runs `lookup` once per word per iteration; it returns how many it found.
void measure(benchmark::State& state, const std::vector<std::string>& words,
             const std::function<size_t(const std::string&)>& lookup) {
  std::vector<double> times;
  double found = 0;
  for (auto _ : state) {
    for (const std::string& w : words) {
      const double start = thread_cpu_us();
      found += static_cast<double>(lookup(w));
      times.push_back(thread_cpu_us() - start);
    }
  }
  if (times.empty()) return state.SkipWithError("no words");
  std::sort(times.begin(), times.end());
  state.counters["words"] = static_cast<double>(words.size());
  state.counters["found_per_call"] = found / static_cast<double>(times.size());
  state.counters["cpu_p50_us"] = times[times.size() / 2];
  state.counters["cpu_p99_us"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  state.counters["cpu_max_us"] = times.back();
}

bool register_all() {
  const char* path = std::getenv("MIRTA_BENCH_DICTIONARY");
  const char* queries = std::getenv("MIRTA_BENCH_KEYSTROKES");
  if (!path || !queries) return false;
  // Mapped for the whole run, as the service maps it.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size == 0) return false;
  const auto size = static_cast<size_t>(st.st_size);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) return false;
  auto parsed = TokenDictionary::parse(std::span(static_cast<const std::byte*>(mapped), size));
  if (!parsed) return false;
  auto dict = std::make_shared<const TokenDictionary>(*parsed);
  auto words = std::make_shared<const Words>(words_of(*dict, queries));

  benchmark::RegisterBenchmark("prefix_corrections", [dict, words](benchmark::State& s) {
    measure(s, words->unmatched_prefixes, [&](const std::string& w) {
      auto r = mirta::search::prefix_corrections(*dict, w);
      return r ? r->size() : 0;
    });
  })->Iterations(3);
  benchmark::RegisterBenchmark("prefixes_within/1", [dict, words](benchmark::State& s) {
    measure(s, words->unmatched_prefixes, [&](const std::string& w) {
      auto r = mirta::search::prefixes_within(*dict, mirta::search::scalars_of(w), 1);
      return r ? r->size() : 0;
    });
  })->Iterations(3);
  for (const int k : {1, 2}) {
    const std::string name = "tokens_within/" + std::to_string(k);
    benchmark::RegisterBenchmark(name.c_str(), [dict, words, k](benchmark::State& s) {
      measure(s, words->missing_words, [&](const std::string& w) {
        auto r = mirta::search::tokens_within(*dict, mirta::search::scalars_of(w), k);
        return r ? r->size() : 0;
      });
    })->Iterations(3);
  }
  return true;
}

const bool registered = register_all();

}  // namespace
