// Meeting only the documents of a token's impact list that every other query token also
// holds, without looking each one up. An impact list is ordered by a key (the token's
// repeats less the length penalty) and, under one key, by ascending document number; a
// document that repeats none of the tokens stands under the same key (its length
// penalty) in each of their lists. So under each key of the walked list, the documents
// that repeat nothing and are held by every token are the intersection of the lists'
// runs under that key: found by galloping through ascending numbers, where looking a
// document up in each token's postings costs a binary search over the whole list.
// Documents that repeat some token stand elsewhere and are passed over: the walk sets
// them aside. Blocking reads of mapped files; one per walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "search/token_dictionary.h"

namespace mirta::search {

class ImpactIntersection {
 public:
  // `tokens`: the query's AND tokens in the dictionary; `walked`: the one whose impact
  // list is walked; `steps`: how many documents of the walked list it may compare at
  // most, for where the lists share few documents it costs more than intersecting them.
  ImpactIntersection(const TokenDictionary& dict, std::span<const DictionaryToken> tokens,
                     size_t walked, size_t steps);

  // The first place from `i` on (not before an earlier answer) of the walked list whose
  // document stands under the same key in every other token's list, or the walked
  // list's count when none does; every document of a place passed over repeats some
  // token or lacks one. None once the steps are spent. Errors: the dictionary's texts
  // (a document out of range).
  Result<std::optional<uint32_t>> next(uint32_t i);

 private:
  // A token's run under the current key: [begin, end), and the cursor in it.
  struct Run {
    const DictionaryToken* token;
    uint32_t begin = 0;
    uint32_t end = 0;
    uint32_t at = 0;
  };

  Result<int64_t> key_at(const DictionaryToken& token, uint32_t place) const;
  // The first place from `from` on whose key is below `key` (`below`) or not above it.
  Result<uint32_t> first_past(const DictionaryToken& token, uint32_t from, int64_t key,
                              bool below) const;
  // The first place of [from, end) whose document is not below `doc`.
  uint32_t gallop(const DictionaryToken& token, uint32_t from, uint32_t end, uint32_t doc) const;
  // Moves every run to `key`; false when some token has nothing under it.
  Result<bool> enter(int64_t key, uint32_t from);

  const TokenDictionary& dict_;
  Run walked_;
  std::vector<Run> others_;
  int64_t key_ = 0;
  bool entered_ = false;
  size_t steps_left_;
};

}  // namespace mirta::search
