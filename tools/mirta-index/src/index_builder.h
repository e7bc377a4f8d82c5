// Builds a core search index directory from JSON Lines documents: the manifest, the
// docs and text files and the 256 lexical bucket files, tokenised by the same rule the
// search applies to queries. One thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "progress.h"

namespace mirta::index {

struct IndexOptions {
  std::string input;   // JSON Lines file, "-" for standard input
  std::string output;  // index directory, replaced only when the build succeeds
  bool with_index_files = false;
  std::string source_label;
  // Bytes the postings may take in memory; past them they go to sorted runs on disk,
  // merged at the end. The per-document facts (about 30 bytes a document) and the
  // distinct tokens come on top.
  uint64_t memory_budget = 4ull << 30;
  // The wide docs record from the first document, as if the texts passed 4 GiB: for tests
  // that compare the two records on one small corpus.
  bool wide_docs = false;
};

// A quarter of the physical memory, at most 4 GiB and at least 64 MiB.
uint64_t default_memory_budget();

struct IndexSummary {
  uint64_t documents = 0;
  uint64_t tokens = 0;  // distinct
  uint64_t postings = 0;
};

// Errors name the input line ("line 12: missing field `text`") or the file at fault;
// on any error the output is left as it was.
Result<IndexSummary> build_index(const IndexOptions& options, Progress& progress);

}  // namespace mirta::index
