// Finds the dictionary tokens near a misspelled word: a Levenshtein automaton (the
// dynamic-programming rows of the optimal string alignment distance, over Unicode
// scalar values) walked over the token dictionary's sorted names as over a trie. Names
// sharing a prefix are one contiguous range, so each prefix is scored once and a
// prefix beyond the distance drops its whole range. It needs nothing beside the
// dictionary: 0 bytes per token. One request, one thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "search/token_dictionary.h"

namespace mirta::search {

struct NearToken {
  std::string_view name;  // in the dictionary's bytes
  uint32_t count = 0;     // postings
  int distance = 0;
};

// Every token within `max_distance` (adjacent transpositions count 1, no substring
// edited twice) of `word`, in dictionary order. Errors: kDictionaryCorrupt texts.
Result<std::vector<NearToken>> tokens_within(const TokenDictionary& dict, std::u32string_view word,
                                             int max_distance);

// The optimal string alignment distance of two words, for tests and checks.
int osa_distance(std::u32string_view a, std::u32string_view b);

}  // namespace mirta::search
