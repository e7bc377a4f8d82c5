#include "data/core_search_runtime.h"

#include "base/utf8.h"
#include "data/core_search_manifest.h"
#include "data/manifest_paths.h"
#include "index_format/manifest_format.h"

namespace mirta {
Result<CoreSearchRuntime> load_from_manifest(const std::string& manifest_path,
                                             std::shared_ptr<IndexFileCache> file_cache) {
  Result<CoreSearchManifest> manifest = load_core_search_manifest(manifest_path);
  if (!manifest)
    return std::move(manifest).error().context("load search manifest " + lossy_utf8(manifest_path));
  const std::string_view base = manifest_base_dir(manifest_path);
  CoreSearchRuntime runtime;
  runtime.docs_path = join_manifest_path(base, manifest->docs_file);
  if (!manifest->text_file) return Error("search manifest missing text_file");
  runtime.text_path = join_manifest_path(base, *manifest->text_file);
  // Where the bucket files live when the manifest does not say: where mirta-index puts them.
  runtime.lexical_bucket_dir = join_manifest_path(
      base,
      manifest->lexical_bucket_dir.value_or(std::string(index_format::kLexicalBucketDirName)));
  runtime.file_cache = std::move(file_cache);
  return runtime;
}

}  // namespace mirta
