// Reads the word pairs file (layout in index_format/word_pairs_format.h) beside the token
// dictionary it was built with. Parsing checks that the file belongs to that dictionary
// and that its sections fill it exactly; a list is checked (in range, ascending) when
// asked for, so a damaged file gives an error, never a wrong bound. The file is optional:
// an index without it, or with one that does not belong, is searched without it.
// Views into the bytes; immutable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/little_endian.h"
#include "base/result.h"
#include "core_search/word_pairs.h"
#include "data/mapped_index_files.h"
#include "index_format/word_pairs_format.h"
#include "search/token_dictionary.h"

namespace mirta::search {

using index_format::kWordPairsFileName;

inline constexpr const char* kWordPairsCorrupt = "word pairs file is corrupt";

// The documents listed for one pair, ascending.
class PairList {
 public:
  PairList(const std::byte* docs, uint32_t count) : docs_(docs), count_(count) {}
  size_t size() const { return count_; }
  uint32_t operator[](size_t i) const {
    return load_u32_le(docs_ + i * index_format::kPairDocSize);
  }

 private:
  const std::byte* docs_;
  uint32_t count_;
};

class WordPairs {
 public:
  static Result<WordPairs> parse(std::span<const std::byte> bytes, const TokenDictionary& dict);

  // The documents holding tokens `first` and `second` (dictionary indexes) whose facts
  // leave room for `order`, when the pair is listed: every other document holding both
  // rules it out. Errors: kWordPairsCorrupt texts.
  Result<std::optional<PairList>> list(uint64_t first, uint64_t second,
                                       core_search::PairOrder order) const;
  // Whether the file holds the pair in this order at all: many documents hold both.
  bool often_together(uint64_t first, uint64_t second) const;

 private:
  // The first entry not below (first, second, order).
  uint64_t lower_bound(uint64_t first, uint64_t second, uint64_t order) const;

  WordPairs(const std::byte* entries, uint64_t pair_count, const std::byte* docs, uint64_t listed,
            uint64_t doc_count)
      : entries_(entries),
        pair_count_(pair_count),
        docs_(docs),
        listed_(listed),
        doc_count_(doc_count) {}

  const std::byte* entries_;
  uint64_t pair_count_;
  const std::byte* docs_;
  uint64_t listed_;
  uint64_t doc_count_;
};

// The word pairs of `view`'s index beside `dict`, with the mapping that holds them; none
// when the file is missing, unreadable or not of this dictionary.
struct LoadedWordPairs {
  std::shared_ptr<const MappedFile> file;
  WordPairs pairs;
};
std::optional<LoadedWordPairs> load_word_pairs(IndexView& view, const TokenDictionary& dict);

}  // namespace mirta::search
