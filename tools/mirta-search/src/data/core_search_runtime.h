// Where the core search index lives, resolved from the manifest once at start-up.
// The paths are immutable afterwards and shared read-only by every request; the file
// cache beside them is thread-safe, keeps the index mapped between requests, and is
// made by whoever assembles the service (a test makes its own).
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "data/mapped_index_files.h"
#include "index_format/search_doc_format.h"

namespace mirta {

class DictionaryBackfill;

struct CoreSearchRuntime {
  std::string docs_path;
  std::string text_path;
  std::string lexical_bucket_dir;
  std::shared_ptr<IndexFileCache> file_cache;
  // Builds a missing token dictionary in the background while this runtime lives; none
  // unless the service asked for it.
  std::shared_ptr<DictionaryBackfill> dictionary_backfill;
  // The docs record the manifest names.
  index_format::SearchDocLayout docs_layout = index_format::kNarrowDocs;
};

// The index as this request sees it: one directory, its files mapped on first use.
inline IndexView open_index_view(const CoreSearchRuntime& runtime) {
  return runtime.file_cache->view(runtime.docs_path, runtime.text_path, runtime.lexical_bucket_dir,
                                  runtime.docs_layout);
}

// Loads the manifest at `manifest_path` and resolves its paths against the manifest's
// directory; requests will read the files through `file_cache`. Errors: "load search manifest
// {path}" wrapping the manifest error, "search manifest names an unknown docs_format: {name}",
// "search manifest missing text_file" ("... wide_text_file" for wide docs records), or
// "search manifest of docs_format search-doc-32-le must not name a text_file".
Result<CoreSearchRuntime> load_from_manifest(const std::string& manifest_path,
                                             std::shared_ptr<IndexFileCache> file_cache);

}  // namespace mirta
