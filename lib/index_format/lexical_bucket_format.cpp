/*
 * Builds the file names of lexical bucket files and their indexes, plus the name patterns written
 * to the manifest. Names and patterns come from one prefix and one extension per file type, so
 * they always agree.
 */
#include "index_format/lexical_bucket_format.h"

#include <cstdio>

namespace mirta::index_format {
namespace {

constexpr const char* kPrefix = "core-search-lexical-b";
constexpr const char* kBinExtension = ".bin";
constexpr const char* kIdxExtension = ".idx";

std::string bucket_file_name(uint32_t bucket, const char* extension) {
  char digits[16];
  // "%03u" pads to at least three digits: bucket 7 gives "007", and bucket 1234 gives "1234". The
  // 16-byte buffer holds any uint32_t value, which has at most 10 digits.
  std::snprintf(digits, sizeof digits, "%03u", bucket);
  return std::string(kPrefix) + digits + extension;
}

std::string bucket_file_pattern(const char* extension) {
  // The placeholder is a literal "{bucket:03}" string, not a format call.
  return std::string(kPrefix) + "{bucket:03}" + extension;
}

}  // namespace

std::string lexical_bucket_file_name(uint32_t bucket) {
  return bucket_file_name(bucket, kBinExtension);
}
std::string lexical_bucket_index_file_name(uint32_t bucket) {
  return bucket_file_name(bucket, kIdxExtension);
}
std::string lexical_bucket_file_pattern() { return bucket_file_pattern(kBinExtension); }
std::string lexical_bucket_index_file_pattern() { return bucket_file_pattern(kIdxExtension); }

}  // namespace mirta::index_format
