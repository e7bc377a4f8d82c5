// Writes the word pairs file (layout in index_format/word_pairs_format.h) from an index's
// finished token dictionary, word positions and bucket files. The pairs are those of the
// most frequent tokens; a pair is listed when most documents holding both cannot have
// the first before (or right before) the second, and those that can are few. Documents
// are met in blocks of consecutive numbers, each frequent token's postings read through
// a cursor: one pass counts every pair, a second collects the lists chosen. mirta-index
// and the service both write through here, so equal files give equal bytes.
// Memory: 12 bytes per pair of frequent tokens (at most 1,024 tokens), 8 per posting of
// a block, and the lists written. One thread.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"
#include "index_format/lexical_bucket_format.h"

namespace mirta::token_dictionary {

// Tokens with fewer postings get no pairs: a search intersects their lists quickly.
inline constexpr uint32_t kPairMinPostings = 8192;

struct WordPairSources {
  std::span<const std::byte> dictionary;
  std::span<const std::byte> positions;
  // Each bucket's ".bin" file, in bucket order (empty where a bucket has none).
  std::array<std::span<const std::byte>, index_format::kLexicalBucketCount> buckets;
};

// Asked between blocks; an error stops the writing and is returned unchanged.
using PairsCheck = std::function<std::optional<Error>()>;

// Writes the whole file into the empty file `fd`. Errors: the OS text, a "word pairs: "
// text when the sources do not fit their formats or one another, or what `check` returned.
Result<void> write_word_pairs(const WordPairSources& sources, int fd, const PairsCheck& check = {});

// Writes the file into `bucket_dir` from the files there, read mapped (for a writer whose
// own files nobody else changes meanwhile); nothing when it has no word positions.
// Errors: those of write_word_pairs, with the file's name.
Result<void> write_word_pairs_file(const std::string& bucket_dir);

}  // namespace mirta::token_dictionary
