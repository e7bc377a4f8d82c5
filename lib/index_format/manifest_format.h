// The names an index build gives its files and writes into its manifest: the manifest's
// own name, the docs and text files, the bucket directory (also the reader's default
// when the manifest names none), and the format names the manifest records. Constants,
// and the docs record a manifest's `docs_format` names; the bucket file names are in
// lexical_bucket_format.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "index_format/search_doc_format.h"

namespace mirta::index_format {

inline constexpr const char* kManifestFileName = "core-search-manifest.json";
inline constexpr const char* kDocsFileName = "core-search-docs.bin";
inline constexpr const char* kTextFileName = "core-search-text.bin";
inline constexpr const char* kLexicalBucketDirName = "core-search-lexical-buckets";

inline constexpr uint32_t kManifestSchemaVersion = 1;
inline constexpr const char* kManifestTargetDb = "core-search";
inline constexpr const char* kLexicalBucketFormat = "u16-keylen-key-u32-count-u32-docs-le";
inline constexpr const char* kLexicalBucketIndexFormat = "u16-keylen-key-u64-offset-le";
inline constexpr const char* kDocsFormat = "search-doc-28-le";

// An index of wide docs records is described so that a reader that does not know them
// cannot misread it: its manifest has no `text_file` (such readers refuse it at start)
// and names its text file by `wide_text_file`; its docs file has its own name (a reader
// whose index directory is swapped for one of the other record finds no docs file).
inline constexpr uint32_t kWideManifestSchemaVersion = 2;
inline constexpr const char* kWideDocsFormat = "search-doc-32-le";
inline constexpr const char* kWideDocsFileName = "core-search-docs-wide.bin";

// The name of the docs file that holds records of `layout`.
inline constexpr const char* docs_file_name(SearchDocLayout layout) {
  return layout.wide ? kWideDocsFileName : kDocsFileName;
}

// The record a manifest's `docs_format` names: none (the first indexes wrote none) or
// kDocsFormat the narrow one, kWideDocsFormat the wide one; nullopt for any other name.
inline std::optional<SearchDocLayout> docs_layout_named(
    const std::optional<std::string_view>& docs_format) {
  if (!docs_format || *docs_format == kDocsFormat) return kNarrowDocs;
  if (*docs_format == kWideDocsFormat) return kWideDocs;
  return std::nullopt;
}

}  // namespace mirta::index_format
