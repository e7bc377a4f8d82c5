// mirta-index: builds a core search index directory from JSON Lines documents.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "core_search/unicode_text.h"
#include "index_builder.h"
#include "progress.h"

namespace {

constexpr const char* kUsage =
    "Usage: mirta-index --input DOCS.jsonl --output DIR [--with-index-files] [--source-label "
    "TEXT]\n"
    "\n"
    "Builds a core search index in DIR from JSON Lines documents, one object per line:\n"
    "  {\"id\": 1, \"lat\": 52.52, \"lon\": 13.40, \"text\": \"Berlin, Germany\",\n"
    "   \"attr1\": 0, \"attr2\": 0, \"attr3\": 65535}\n"
    "id (unsigned 64-bit), lat, lon and text are required; attr1 and attr2 (0..255, default 0)\n"
    "and attr3 (0..65535, default 65535: none) are optional. Blank lines are skipped.\n"
    "\n"
    "Options:\n"
    "  --input PATH         the documents; - reads standard input\n"
    "  --output DIR         the index directory; an existing index there is replaced only\n"
    "                       when the build succeeds\n"
    "  --with-index-files   also write the lexical bucket index files (.idx)\n"
    "  --source-label TEXT  the manifest's source_label (default: the input file name)\n"
    "  -h, --help           show this help\n";

// Usage errors exit with status 2; build errors exit with 1 and success with 0.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "mirta-index: %s\n\n%s", message.c_str(), kUsage);
  return 2;
}

// The memory budget of the postings: MIRTA_INDEX_MEMORY_MB when set (for a machine
// shared with other work, or to try the merge on a small input), else the default.
bool memory_budget(uint64_t& out) {
  const char* mb = std::getenv("MIRTA_INDEX_MEMORY_MB");
  if (mb == nullptr) {
    out = mirta::index::default_memory_budget();
    return true;
  }
  const char* end = mb + std::strlen(mb);
  uint64_t value = 0;
  const auto [at, error] = std::from_chars(mb, end, value);
  // Accepts only a whole decimal number of MiB from 1 to 2^40; "512" gives 512 << 20 = 536870912
  // bytes, and "512M" fails because at stops short of the end.
  if (error != std::errc() || at != end || value == 0 || value > (uint64_t{1} << 40)) return false;
  out = value << 20;
  return true;
}

// MIRTA_INDEX_WIDE_DOCS=1, for tests only: the wide docs record, which a build otherwise
// writes only when the texts pass 4 GiB, so that tests compare both on one small corpus.
bool wide_docs_forced() {
  const char* value = std::getenv("MIRTA_INDEX_WIDE_DOCS");
  // Only the exact string "1" turns it on; "true" or "0" leave it off.
  return value != nullptr && std::string_view(value) == "1";
}

std::string default_label(const std::string& input) {
  if (input == "-") return "stdin";
  // The label is the last path component: "/data/places.jsonl" gives "places.jsonl", and a path
  // without '/' is used whole.
  const size_t slash = input.find_last_of('/');
  return slash == std::string::npos ? input : input.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  mirta::index::IndexOptions options;
  bool have_label = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the following argument as the option's value and moves i past it; false when the
    // option is the last argument.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    // Help exits at once with status 0, even when other options come before it.
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--input") {
      if (!value(options.input)) return usage_error("--input needs a value");
    } else if (arg == "--output") {
      if (!value(options.output)) return usage_error("--output needs a value");
    } else if (arg == "--source-label") {
      if (!value(options.source_label)) return usage_error("--source-label needs a value");
      have_label = true;
    } else if (arg == "--with-index-files") {
      options.with_index_files = true;
    } else {
      // Positional arguments and unknown options both end here.
      return usage_error("unexpected argument '" + std::string(arg) + "'");
    }
  }
  // An empty value, as in --input "", counts as missing.
  if (options.input.empty()) return usage_error("--input is required");
  if (options.output.empty()) return usage_error("--output is required");
  // An explicit --source-label, even an empty one, is kept as given.
  if (!have_label) options.source_label = default_label(options.input);
  // The label goes into the manifest, so it is checked here, before any build work.
  if (!mirta::is_valid_utf8(options.source_label)) {
    return usage_error("--source-label must be valid UTF-8");
  }

  // Read after the arguments, so a bad variable is reported only once they have parsed.
  if (!memory_budget(options.memory_budget)) {
    return usage_error("MIRTA_INDEX_MEMORY_MB must be a whole number of MiB, from 1");
  }

  options.wide_docs = wide_docs_forced();

  auto progress = mirta::index::Progress::for_stderr();
  auto summary = mirta::index::build_index(options, progress);
  // Also called on failure, where build_index returns before reaching its own finish.
  progress.finish();
  if (!summary) {
    std::fprintf(stderr, "Error: %s\n", summary.error().message().c_str());
    // The message is the chain's first entry; the rest are printed below it as causes, one per
    // line.
    const auto& chain = summary.error().chain();
    if (chain.size() > 1) {
      std::fputs("\nCaused by:\n", stderr);
      for (size_t k = 1; k < chain.size(); ++k) std::fprintf(stderr, "    %s\n", chain[k].c_str());
    }
    return 1;
  }
  // Postings are the sum over every distinct token, as build_index counted them.
  std::printf("Indexed %llu documents, %llu distinct tokens, %llu postings into %s\n",
              static_cast<unsigned long long>(summary->documents),
              static_cast<unsigned long long>(summary->tokens),
              static_cast<unsigned long long>(summary->postings), options.output.c_str());
  return 0;
}
