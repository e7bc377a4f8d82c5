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
  const auto layout = index_format::docs_layout_named(manifest->docs_format);
  if (!layout) {
    return Error("search manifest names an unknown docs_format: " +
                 lossy_utf8(*manifest->docs_format));
  }
  runtime.docs_layout = *layout;
  runtime.docs_path = join_manifest_path(base, manifest->docs_file);
  // Wide records name their text file apart, so that services that read only the
  // narrow record refuse the manifest instead of misreading the docs.
  const auto& text_file = layout->wide ? manifest->wide_text_file : manifest->text_file;
  if (layout->wide && manifest->text_file) {
    return Error("search manifest of docs_format " + std::string(index_format::kWideDocsFormat) +
                 " must not name a text_file");
  }
  if (!text_file) {
    return Error(layout->wide ? "search manifest missing wide_text_file"
                              : "search manifest missing text_file");
  }
  runtime.text_path = join_manifest_path(base, *text_file);
  // Where the bucket files live when the manifest does not say: where mirta-index puts them.
  runtime.lexical_bucket_dir = join_manifest_path(
      base,
      manifest->lexical_bucket_dir.value_or(std::string(index_format::kLexicalBucketDirName)));
  runtime.file_cache = std::move(file_cache);
  return runtime;
}

}  // namespace mirta
