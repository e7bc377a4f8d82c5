// The core search manifest: the JSON file an offline index build writes to describe
// itself. Loaded once at start-up; the record is immutable after loading.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace mirta {

struct CoreSearchManifest {
  uint32_t schema_version = 0;
  // UTC instant, nanosecond precision.
  std::chrono::sys_time<std::chrono::nanoseconds> created_at{};
  std::string source_label;
  std::string target_db;
  std::optional<std::string> routing_manifest;
  std::string docs_file;
  std::optional<std::string> text_file;
  std::string lexical_file;
  std::optional<std::string> lexical_bucket_dir;
  std::optional<std::string> lexical_bucket_file_pattern;
  std::optional<std::string> lexical_bucket_index_file_pattern;
  std::optional<std::string> lexical_bucket_format;
  std::optional<std::string> lexical_bucket_index_format;
  std::optional<std::string> docs_format;
  std::optional<uint16_t> lexical_bucket_count;
  uint64_t doc_count = 0;
  uint64_t token_count = 0;
  // The text file of an index of wide docs records, which names no `text_file` so that
  // services that do not know that record refuse it. Object form only: the array form
  // keeps its seventeen places.
  std::optional<std::string> wide_text_file;
};

// Reads and validates the manifest at `path` (raw bytes, used exactly as given).
// Errors: "Failed to read core search manifest: {path}" or
// "Failed to parse core search manifest: {path}", each with the underlying cause.
Result<CoreSearchManifest> load_core_search_manifest(const std::string& path);

// Parses manifest JSON text; the error is the JSON reader's message with its position.
Result<CoreSearchManifest> parse_core_search_manifest(std::string_view text);

}  // namespace mirta
