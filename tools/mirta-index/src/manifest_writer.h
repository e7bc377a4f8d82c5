// The core search manifest that describes a finished index build. Pure; thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "index_format/search_doc_format.h"

namespace mirta::index {

struct ManifestFacts {
  std::string source_label;
  uint64_t doc_count = 0;
  uint64_t token_count = 0;  // distinct tokens: the entries of all bucket files
  std::chrono::system_clock::time_point created_at;
  index_format::SearchDocLayout docs_layout = index_format::kNarrowDocs;
};

// The manifest's JSON text: the seventeen keys, file names relative to the index
// directory, `created_at` in RFC 3339 UTC. `source_label` must be valid UTF-8. For wide
// docs records: the next schema version, the wide docs file, no `text_file` and the
// text file named by `wide_text_file` instead (see manifest_format.h).
std::string manifest_json(const ManifestFacts& facts);

}  // namespace mirta::index
