// In-process cost of AutocompleteLocations per keystroke: for every prefix of every
// query in a file (one query per line), the call's time inside the process, grouped by
// prefix length in characters and over all of them (chars:all), with median, p99 and the
// slowest keystroke, in wall time and in the thread's CPU time (steadier on a shared
// machine). The gap to
// bench/autocomplete_bench.py is transport and client. With MIRTA_BENCH_FUZZY=1 every
// call asks for typo tolerance (`fuzzy`), named complete_fuzzy/...; typed texts with a
// typo come from `bench/autocomplete_bench.py --typos --write-queries FILE`. With
// MIRTA_BENCH_SLOWEST=N the N keystrokes of the highest steady cost (the CPU time of their
// fastest call) are printed after the run. With MIRTA_BENCH_WHOLE_LINES=1 each line is one
// keystroke as it stands (to profile a few slow ones alone).
//   MIRTA_BENCH_MANIFEST=/path/core-search-manifest.json
//   MIRTA_BENCH_KEYSTROKES=queries.txt autocomplete_keystroke_bench
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core_search/unicode_text.h"
#include "data/core_search_runtime.h"
#include "search/search_service_impl.h"

namespace {

struct Keystroke {
  std::string typed;
  size_t chars;
};

// Every prefix of every line that ends on a character boundary, 2 characters or more
// (with `whole_lines`, only the lines themselves).
std::map<size_t, std::vector<std::string>> keystrokes(const char* path, bool whole_lines) {
  std::map<size_t, std::vector<std::string>> by_length;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (whole_lines) {
      by_length[mirta::core_search::count_scalars(line)].push_back(line);
      continue;
    }
    size_t chars = 0;
    for (size_t pos = 0; pos < line.size();) {
      mirta::core_search::next_scalar(line, pos);
      // Texts that trim to one character are rejected before any search.
      const std::string typed = line.substr(0, pos);
      if (++chars >= 2 &&
          mirta::core_search::count_scalars(mirta::core_search::trim_white_space(typed)) >= 2) {
        by_length[chars].push_back(typed);
      }
    }
  }
  return by_length;
}

double thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// The steady cost of every keystroke timed so far (its fastest call: wall and CPU time),
// for the slowest list at exit.
std::map<std::string, std::pair<double, double>>& steady_costs() {
  static std::map<std::string, std::pair<double, double>> costs;
  return costs;
}

void print_slowest() {
  const char* wanted = std::getenv("MIRTA_BENCH_SLOWEST");
  if (!wanted) return;
  std::vector<std::tuple<double, double, std::string>> slow;
  for (const auto& [typed, us] : steady_costs()) slow.emplace_back(us.second, us.first, typed);
  std::sort(slow.rbegin(), slow.rend());
  slow.resize(std::min<size_t>(slow.size(), std::strtoul(wanted, nullptr, 10)));
  std::printf("slowest keystrokes by CPU time of their fastest call (us, CPU / wall):\n");
  for (const auto& [cpu, wall, typed] : slow)
    std::printf("%10.1f %10.1f  \"%s\"\n", cpu, wall, typed.c_str());
}

double percentile(std::vector<double>& sorted_times, size_t percent) {
  return sorted_times[std::min(sorted_times.size() - 1, sorted_times.size() * percent / 100)];
}

bool register_all() {
  const char* manifest = std::getenv("MIRTA_BENCH_MANIFEST");
  const char* queries = std::getenv("MIRTA_BENCH_KEYSTROKES");
  if (!manifest || !queries) return false;
  steady_costs();  // constructed first, so destroyed after the report at exit
  std::atexit(print_slowest);
  const char* fuzzy_env = std::getenv("MIRTA_BENCH_FUZZY");
  const bool fuzzy = fuzzy_env && std::string(fuzzy_env) == "1";
  auto runtime = mirta::load_from_manifest(manifest, std::make_shared<mirta::IndexFileCache>());
  if (!runtime.ok()) return false;
  auto service = std::make_shared<const mirta::SearchServiceImpl>(
      std::make_shared<const mirta::CoreSearchRuntime>(std::move(runtime).value()),
      std::make_shared<const mirta::ChargerStore>(std::vector<mirta::ChargerOverlayRecord>{}));
  const char* whole_env = std::getenv("MIRTA_BENCH_WHOLE_LINES");
  auto groups = keystrokes(queries, whole_env && std::string(whole_env) == "1");
  std::vector<std::pair<std::string, std::vector<std::string>>> named;
  std::vector<std::string> all;
  for (auto& [chars, typed] : groups) {
    all.insert(all.end(), typed.begin(), typed.end());
    named.emplace_back(std::to_string(chars), std::move(typed));
  }
  named.emplace_back("all", std::move(all));
  for (auto& [group, typed] : named) {
    const std::string name = std::string(fuzzy ? "complete_fuzzy" : "complete") + "/chars:" + group;
    benchmark::RegisterBenchmark(
        name.c_str(),
        [service, fuzzy, typed = typed](benchmark::State& state) {
          std::vector<double> times, cpu_times;
          std::pair<double, std::string> slowest{0, ""};
          std::map<std::string, double> fastest;  // per keystroke: the steady cost, page cache warm
          for (auto _ : state) {
            for (const std::string& t : typed) {
              mirta::proto::SearchLocationsRequest request;
              request.query = t;
              request.limit = 10;
              request.fuzzy = fuzzy;
              mirta::proto::SearchLocationsResponse response;
              const double cpu_start = thread_cpu_us();
              const auto start = std::chrono::steady_clock::now();
              auto status = service->autocomplete_locations(request, response);
              const double us = std::chrono::duration<double, std::micro>(
                                    std::chrono::steady_clock::now() - start)
                                    .count();
              cpu_times.push_back(thread_cpu_us() - cpu_start);
              if (status) state.SkipWithError(status->message.c_str());
              times.push_back(us);
              auto [it, fresh] = fastest.emplace(t, us);
              if (!fresh) it->second = std::min(it->second, us);
              const std::pair<double, double> cost{us, cpu_times.back()};
              auto [steady, first] = steady_costs().emplace(t, cost);
              if (!first) {
                steady->second.first = std::min(steady->second.first, cost.first);
                steady->second.second = std::min(steady->second.second, cost.second);
              }
            }
          }
          std::sort(times.begin(), times.end());
          std::sort(cpu_times.begin(), cpu_times.end());
          state.counters["keystrokes"] = static_cast<double>(typed.size());
          state.counters["p50_us"] = percentile(times, 50);
          state.counters["p99_us"] = percentile(times, 99);
          state.counters["max_us"] = times.back();
          state.counters["cpu_p50_us"] = percentile(cpu_times, 50);
          state.counters["cpu_p99_us"] = percentile(cpu_times, 99);
          state.counters["cpu_max_us"] = cpu_times.back();
          for (const auto& [t, us] : fastest) {
            if (us > slowest.first) slowest = {us, t};
          }
          state.counters["worst_fastest_us"] = slowest.first;
          state.SetLabel("slowest keystroke: " + slowest.second);
        })
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(3);
  }
  return true;
}

const bool registered = register_all();

}  // namespace
