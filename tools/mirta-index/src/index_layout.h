// Names and sizes of the files of a core search index, as the service reads them.
#pragma once

#include <cstddef>
#include <string>

namespace mirta::index {

inline constexpr const char* kManifestFileName = "core-search-manifest.json";
inline constexpr const char* kDocsFileName = "core-search-docs.bin";
inline constexpr const char* kTextFileName = "core-search-text.bin";
inline constexpr const char* kLexicalBucketDirName = "core-search-lexical-buckets";
inline constexpr const char* kLexicalBucketFilePattern = "core-search-lexical-b{bucket:03}.bin";
inline constexpr const char* kLexicalBucketIndexFilePattern = "core-search-lexical-b{bucket:03}.idx";
inline constexpr const char* kLexicalBucketFormat = "u16-keylen-key-u32-count-u32-docs-le";
inline constexpr const char* kLexicalBucketIndexFormat = "u16-keylen-key-u64-offset-le";
inline constexpr const char* kDocsFormat = "search-doc-28-le";
inline constexpr size_t kSearchDocSize = 28;
inline constexpr unsigned kBucketCount = 256;

// "core-search-lexical-b007.bin" / ".idx" for bucket 7.
std::string lexical_bucket_file_name(unsigned bucket);
std::string lexical_bucket_index_file_name(unsigned bucket);

}  // namespace mirta::index
