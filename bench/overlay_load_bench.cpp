// Loading a charger overlay of 200,000 records: our reader (file to records, and text
// to records) beside simdjson's DOM parse of the same file. Reports MB/s and the peak
// resident memory each way needs, measured in a child process per loader.
#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "data/charger_overlay_record.h"
#include "data/read_text_file.h"
#include "overlay_records_gen.h"

namespace {

// Fixed record count: the size checks and the records counter compare against it.
constexpr int kRecords = 200000;

// Builds the whole overlay as one JSON array, and the default-seeded Lcg makes the text identical
// on every run.
std::string generate_overlay() {
  mirta::bench::Lcg rng;
  std::string out = "[\n";
  for (int i = 0; i < kRecords; ++i) {
    // Two-space indent, with a comma and newline before every record except the first.
    out += i == 0 ? "  " : ",\n  ";
    mirta::bench::append_overlay_record(rng, out);
  }
  out += "\n]\n";
  return out;
}

// The records as the service would hold them, from simdjson's DOM: a like-for-like
// comparison for the reader, which builds them directly.
size_t simdjson_records(const simdjson::dom::element& doc) {
  // Records are built into a local vector that is dropped on return; only the count leaves, and
  // callers compare it with kRecords.
  std::vector<mirta::ChargerOverlayRecord> records;
  for (simdjson::dom::object obj : doc.get_array()) {
    mirta::ChargerOverlayRecord r;
    r.id = obj["id"].get_int64();
    r.source = std::string(obj["source"].get_string().value());
    r.lat = obj["lat"].get_double();
    r.lon = obj["lon"].get_double();
    // Optional keys: a missing key (lookup error) or a JSON null leaves the record's field unset.
    if (auto v = obj["power_kw"]; !v.error() && !v.is_null())
      r.power_kw = static_cast<float>(v.get_double());
    if (auto v = obj["operator"]; !v.error() && !v.is_null())
      r.operator_name = std::string(v.get_string().value());
    if (auto v = obj["network"]; !v.error() && !v.is_null())
      r.network = std::string(v.get_string().value());
    if (auto v = obj["plug_types"]; !v.error() && !v.is_null())
      r.plug_types = std::string(v.get_string().value());
    // These keys are read as required, with no absence or null check.
    r.is_fast_ac = obj["is_fast_ac"].get_bool();
    r.is_fast_dc = obj["is_fast_dc"].get_bool();
    if (auto v = obj["nearest_node_id"]; !v.error() && !v.is_null())
      r.nearest_node_id = v.get_int64();
    if (auto v = obj["nearest_edge_from_node"]; !v.error() && !v.is_null())
      r.nearest_edge_from_node = v.get_int64();
    if (auto v = obj["nearest_edge_to_node"]; !v.error() && !v.is_null())
      r.nearest_edge_to_node = v.get_int64();
    if (auto v = obj["edge_offset_m"]; !v.error() && !v.is_null())
      r.edge_offset_m = static_cast<float>(v.get_double());
    records.push_back(std::move(r));
  }
  return records.size();
}

// Set once in main before any benchmark runs; the benchmarks only read them.
std::string g_path;
std::string g_text;
size_t g_file_size = 0;

// Peak resident memory (MB) of a child that runs `work` once, less that of an idle child.
double child_peak_mb(const std::function<void()>& work) {
  // Forks a child that runs fn and leaves through _exit, which skips exit handlers and the
  // flushing of stdio buffers copied from the parent. ru_maxrss from wait4 is the child's peak in
  // kilobytes on Linux.
  const auto peak_kb = [](const std::function<void()>& fn) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      fn();
      ::_exit(0);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    return static_cast<double>(usage.ru_maxrss);
  };
  // The idle child's peak is the baseline every fork starts from; e.g. a 180,000 KB work peak
  // against 20,000 KB idle gives 160,000 / 1024 = 156.25 MB.
  return (peak_kb(work) - peak_kb([] {})) / 1024.0;
}

// Measured once in main, then reported unchanged by every run of the matching benchmarks.
double g_peak_reader = 0, g_peak_simdjson = 0, g_peak_simdjson_records = 0;

void report(benchmark::State& state, double peak_mb) {
  // Each iteration counts one file's bytes, so the framework can report MB/s; e.g. 10 iterations
  // over a 50,000,000-byte file count 500,000,000 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_file_size));
  state.counters["records"] = kRecords;
  state.counters["peak_MB"] = peak_mb;
}

void BM_ReaderLoadFile(benchmark::State& state) {
  for (auto _ : state) {
    auto records = mirta::load_charger_overlay_records(g_path);
    // A failed load, or one with the wrong record count, marks the benchmark as errored.
    if (!records || records->size() != kRecords) state.SkipWithError("load failed");
    // Keeps the result observable, so the load is not optimised away.
    benchmark::DoNotOptimize(records);
  }
  report(state, g_peak_reader);
}

void BM_ReaderParseText(benchmark::State& state) {
  for (auto _ : state) {
    // Parses text already in memory, so reading the file is left out of the timing.
    auto records = mirta::parse_charger_overlay_records(g_text);
    if (!records || records->size() != kRecords) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(records);
  }
  report(state, g_peak_reader);
}

void BM_SimdjsonLoadFile(benchmark::State& state) {
  // One parser is created outside the loop, so its buffers are reused after the first iteration.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto doc = parser.load(g_path);
    if (doc.error()) state.SkipWithError("simdjson failed");
    benchmark::DoNotOptimize(doc);
  }
  report(state, g_peak_simdjson);
}

void BM_SimdjsonParseText(benchmark::State& state) {
  simdjson::dom::parser parser;
  // The text is copied into simdjson's padded buffer once, outside the timed loop.
  const simdjson::padded_string padded(g_text);
  for (auto _ : state) {
    auto doc = parser.parse(padded);
    if (doc.error()) state.SkipWithError("simdjson failed");
    benchmark::DoNotOptimize(doc);
  }
  report(state, g_peak_simdjson);
}

// A fresh parser per load, as a one-shot start-up would use it (its buffers are new memory).
void BM_SimdjsonLoadFileColdParser(benchmark::State& state) {
  for (auto _ : state) {
    simdjson::dom::parser parser;
    auto doc = parser.load(g_path);
    if (doc.error()) state.SkipWithError("simdjson failed");
    benchmark::DoNotOptimize(doc);
  }
  report(state, g_peak_simdjson);
}

void BM_SimdjsonLoadFileToRecords(benchmark::State& state) {
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto doc = parser.load(g_path);
    // The DOM-to-records conversion is timed too, and a count other than kRecords marks an error.
    if (doc.error() || simdjson_records(doc.value()) != kRecords)
      state.SkipWithError("simdjson failed");
  }
  // Reports the peak of a child that both parses and converts.
  report(state, g_peak_simdjson_records);
}

// Each benchmark runs for at least two seconds and reports milliseconds per iteration.
BENCHMARK(BM_ReaderLoadFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReaderParseText)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SimdjsonLoadFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SimdjsonParseText)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SimdjsonLoadFileColdParser)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SimdjsonLoadFileToRecords)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  // The process id in the name keeps concurrent runs from sharing a file.
  g_path = "/tmp/mirta-overlay-bench-" + std::to_string(::getpid()) + ".json";
  {
    // The text exists only inside this block; g_file_size keeps its length for the byte counts
    // after it is freed.
    const std::string text = generate_overlay();
    g_file_size = text.size();
    // The temporary stream closes at the end of the statement, so the file is complete before any
    // child reads it.
    std::ofstream(g_path, std::ios::binary) << text;
  }
  // Peaks are taken before the parent holds the text, so children start small.
  g_peak_reader =
      child_peak_mb([] { benchmark::DoNotOptimize(mirta::load_charger_overlay_records(g_path)); });
  g_peak_simdjson = child_peak_mb([] {
    simdjson::dom::parser parser;
    benchmark::DoNotOptimize(parser.load(g_path));
  });
  g_peak_simdjson_records = child_peak_mb([] {
    simdjson::dom::parser parser;
    benchmark::DoNotOptimize(simdjson_records(parser.load(g_path).value()));
  });
  // Read back from the file for the parse-from-text benchmarks, after all peaks are taken.
  g_text = mirta::read_text_file(g_path).value();
  std::printf("overlay: %d records, %.1f MB\n", kRecords, static_cast<double>(g_file_size) / 1e6);

  // Initialize takes the benchmark library's own flags out of argv before the runs.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ::unlink(g_path.c_str());
  return 0;
}
