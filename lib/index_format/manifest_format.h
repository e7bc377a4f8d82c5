// The names an index build gives its files and writes into its manifest: the manifest's
// own name, the docs and text files, the bucket directory (also the reader's default
// when the manifest names none), and the format names the manifest records. Constants
// only; the bucket file names are in lexical_bucket_format.h.
#pragma once

#include <cstdint>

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

}  // namespace mirta::index_format
