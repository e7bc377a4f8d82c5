// Loading a large charger overlay file the way the service does (ChargerStore::load:
// read, parse, build the store with its indexes and precomputed cluster sums). The
// file, MIRTA_BENCH_STATIONS records (default 10,000,000, about 290 bytes each), is
// written to MIRTA_BENCH_DIR (default /tmp) and deleted after. The load runs once in
// a child process, which reports its wall and CPU time, its peak resident memory above
// an idle child's, and what it keeps resident once loaded, per station.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "data/charger_store.h"
#include "overlay_records_gen.h"

namespace {

struct Figures {
  double wall_s = 0;
  double cpu_s = 0;
  double peak_kb = 0;
  double resident_kb = 0;
  double store_bytes = 0;
  double records = 0;
};

double resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr);
  }
  return 0;
}

double cpu_s() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs `work` in a child that writes its Figures to a pipe; the peak comes from wait4.
template <class Work>
Figures in_child(Work work) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const Figures f = work();
    (void)!::write(fds[1], &f, sizeof f);
    ::_exit(0);
  }
  ::close(fds[1]);
  Figures f;
  (void)!::read(fds[0], &f, sizeof f);
  ::close(fds[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  f.peak_kb = static_cast<double>(usage.ru_maxrss);
  return f;
}

size_t g_stations = 0;
std::string g_path;
double g_file_bytes = 0;

void BM_StoreLoadFile(benchmark::State& state) {
  Figures idle = in_child([] { return Figures{}; });
  Figures f;
  for (auto _ : state) {
    f = in_child([] {
      Figures out;
      const double before = resident_kb();
      const auto start = std::chrono::steady_clock::now();
      const double cpu_start = cpu_s();
      mirta::Result<mirta::ChargerStore> store = mirta::ChargerStore::load(g_path);
      out.cpu_s = cpu_s() - cpu_start;
      out.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!store) return out;
      out.resident_kb = resident_kb() - before;
      out.store_bytes = static_cast<double>(store->memory_bytes());
      out.records = static_cast<double>(store->size());
      return out;
    });
  }
  if (f.records != static_cast<double>(g_stations)) state.SkipWithError("load failed");
  const double n = static_cast<double>(g_stations);
  state.counters["stations"] = n;
  state.counters["file_MB"] = g_file_bytes / 1e6;
  state.counters["wall_s"] = f.wall_s;
  state.counters["cpu_s"] = f.cpu_s;
  state.counters["peak_MB"] = (f.peak_kb - idle.peak_kb) / 1024;
  state.counters["resident_B_per_station"] = f.resident_kb * 1024 / n;
  state.counters["store_B_per_station"] = f.store_bytes / n;
}

BENCHMARK(BM_StoreLoadFile)->Iterations(1)->Unit(benchmark::kSecond);

// Writes the overlay a chunk at a time, so the parent never holds the whole text.
bool write_overlay(const std::string& path, size_t stations) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  mirta::bench::Lcg rng;
  std::string chunk = "[\n";
  bool ok = true;
  for (size_t i = 0; i < stations && ok; ++i) {
    chunk += i == 0 ? "  " : ",\n  ";
    mirta::bench::append_overlay_record(rng, chunk);
    if (chunk.size() > (1 << 20)) {
      ok = std::fwrite(chunk.data(), 1, chunk.size(), file) == chunk.size();
      g_file_bytes += static_cast<double>(chunk.size());
      chunk.clear();
    }
  }
  chunk += "\n]\n";
  ok = ok && std::fwrite(chunk.data(), 1, chunk.size(), file) == chunk.size();
  g_file_bytes += static_cast<double>(chunk.size());
  return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  const char* count = std::getenv("MIRTA_BENCH_STATIONS");
  const char* dir = std::getenv("MIRTA_BENCH_DIR");
  g_stations = count ? std::strtoull(count, nullptr, 10) : 10000000;
  g_path = std::string(dir ? dir : "/tmp") + "/mirta-overlay-store-bench-" +
           std::to_string(::getpid()) + ".json";
  if (!write_overlay(g_path, g_stations)) {
    std::fprintf(stderr, "cannot write %s\n", g_path.c_str());
    ::unlink(g_path.c_str());
    return 1;
  }
  std::printf("overlay: %zu records, %.1f MB\n", g_stations, g_file_bytes / 1e6);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ::unlink(g_path.c_str());
  return 0;
}
