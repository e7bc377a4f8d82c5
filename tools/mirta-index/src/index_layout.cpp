/*
 * Builds the lexical bucket file names from one zero-padded pattern.
 */
#include "index_layout.h"

#include <cstdio>

namespace mirta::index {
namespace {

// %03u pads to three digits, so bucket 7 gives b007; the 48-byte buffer fits the name for any
// unsigned value.
std::string bucket_name(unsigned bucket, const char* extension) {
  char name[48];
  std::snprintf(name, sizeof name, "core-search-lexical-b%03u.%s", bucket, extension);
  return name;
}

}  // namespace

std::string lexical_bucket_file_name(unsigned bucket) { return bucket_name(bucket, "bin"); }
std::string lexical_bucket_index_file_name(unsigned bucket) { return bucket_name(bucket, "idx"); }

}  // namespace mirta::index
