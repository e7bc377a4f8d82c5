// The core search manifest that describes a finished index build. Pure; thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace mirta::index {

struct ManifestFacts {
  std::string source_label;
  uint64_t doc_count = 0;
  uint64_t token_count = 0;  // distinct tokens: the entries of all bucket files
  std::chrono::system_clock::time_point created_at;
};

// The manifest's JSON text: all seventeen keys, file names relative to the index
// directory, `created_at` in RFC 3339 UTC. `source_label` must be valid UTF-8.
std::string manifest_json(const ManifestFacts& facts);

}  // namespace mirta::index
