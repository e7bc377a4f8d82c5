// mirta-osm: turns an OpenStreetMap extract into documents for mirta-index and a
// charger overlay for mirta-search.
#include <cstdio>
#include <string>
#include <string_view>

#include "importer.h"
#include "run_indexer.h"

namespace {

// Printed to standard output for -h/--help, and to standard error after every usage error.
constexpr const char* kUsage =
    "Usage: mirta-osm FILE.osm.pbf --output DIR [--index] [--mirta-index PATH]\n"
    "                 [--node-index auto|memory|file]\n"
    "\n"
    "Reads an OpenStreetMap extract (.osm.pbf, .osm, .osm.gz, .osm.bz2, .opl) and writes\n"
    "  DIR/docs.jsonl     places, administrative areas, streets, addresses, points of\n"
    "                     interest and charging stations, as documents for mirta-index\n"
    "  DIR/chargers.json  the charging stations as a charger overlay for mirta-search\n"
    "  DIR/index/         with --index: the search index built from docs.jsonl\n"
    "DIR is written only when the whole import succeeds; an earlier import there is\n"
    "replaced then.\n"
    "\n"
    "Options:\n"
    "  --output DIR         the output directory (required)\n"
    "  --index              also build the search index, running mirta-index\n"
    "  --mirta-index PATH   the mirta-index program (default: beside mirta-osm, or on PATH)\n"
    "  --node-index KIND    where node locations are kept while reading: memory, file (a\n"
    "                       temporary file beside DIR, for country and planet extracts), or\n"
    "                       auto (file from 512 MiB of input; the default)\n"
    "  -h, --help           show this help\n";

// Returns 2, so bad arguments can be told apart from a failed import, which returns 1.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "mirta-osm: %s\n\n%s", message.c_str(), kUsage);
  return 2;
}

// Prints the error's message first, then the chain's entries from index 1 on under "Caused by:"; a
// chain of one entry prints the message alone.
void print_error(const mirta::Error& error) {
  std::fprintf(stderr, "Error: %s\n", error.message().c_str());
  const auto& chain = error.chain();
  if (chain.size() > 1) {
    std::fputs("\nCaused by:\n", stderr);
    for (size_t k = 1; k < chain.size(); ++k) std::fprintf(stderr, "    %s\n", chain[k].c_str());
  }
}

// Arguments made only of the listed characters pass through unchanged; any other is wrapped in
// single quotes, and each quote inside is written as '\'' (close, escaped quote, reopen). Example:
// it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& arg) {
  if (arg.find_first_not_of(
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./=:,+") ==
      std::string::npos) {
    return arg;
  }
  std::string out = "'";
  for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  mirta::osm::ImportOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Consumes the next argument into `out` and advances i past it; returns false, leaving `out`
    // untouched, when the option is the last argument.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--output") {
      if (!value(options.output)) return usage_error("--output needs a value");
    } else if (arg == "--index") {
      options.build_index = true;
    } else if (arg == "--mirta-index") {
      if (!value(options.mirta_index)) return usage_error("--mirta-index needs a value");
    } else if (arg == "--node-index") {
      std::string kind;
      if (!value(kind)) return usage_error("--node-index needs a value");
      if (kind == "auto") {
        options.node_index = mirta::osm::NodeIndexKind::kAuto;
      } else if (kind == "memory") {
        options.node_index = mirta::osm::NodeIndexKind::kMemory;
      } else if (kind == "file") {
        options.node_index = mirta::osm::NodeIndexKind::kFile;
      } else {
        return usage_error("--node-index must be auto, memory or file");
      }
    } else if (arg.starts_with("-") && arg != "-") {
      return usage_error("unexpected argument '" + std::string(arg) + "'");
    } else if (options.input.empty()) {
      options.input = arg;
    } else {
      return usage_error("only one input file, got '" + std::string(arg) + "' too");
    }
  }
  // Required values are checked only after the loop, so options and the input may come in any
  // order.
  if (options.input.empty()) return usage_error("an input file is required");
  if (options.output.empty()) return usage_error("--output is required");

  auto progress = mirta::osm::Progress::for_stderr();
  auto counts = mirta::osm::run_import(options, progress);
  // The progress line is abandoned before the error is printed, so the error starts on a fresh
  // line and the phase is not reported as done.
  if (!counts) {
    progress.abandon();
    print_error(counts.error());
    return 1;
  }
  progress.finish();
  std::printf("Imported %s into %s\n%s", options.input.c_str(), options.output.c_str(),
              mirta::osm::format_summary(*counts).c_str());
  // Without --index, prints the mirta-index command for the user to run. It is built from the same
  // argument list the --index path uses, with each part shell-quoted and joined by spaces.
  if (!options.build_index) {
    std::string command;
    for (const std::string& part : mirta::osm::index_command(
             "mirta-index", options.output + "/" + mirta::osm::kDocsFileName,
             options.output + "/" + mirta::osm::kIndexDirName, options.input)) {
      command += (command.empty() ? "" : " ") + shell_quoted(part);
    }
    std::printf("Build the search index with:\n  %s\n", command.c_str());
  }
  return 0;
}
