// Writes the lexical bucket files (and optionally their index files) of a finished
// PostingTable into a directory. One thread.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"
#include "posting_table.h"

namespace mirta::index {

// Writes all kLexicalBucketCount bucket files into `dir` (which must exist), empty buckets
// included. `on_bucket` is called after each bucket with its number.
Result<void> write_lexical_buckets(const PostingTable& table, const std::string& dir,
                                   bool with_index_files,
                                   const std::function<void(unsigned)>& on_bucket);

}  // namespace mirta::index
