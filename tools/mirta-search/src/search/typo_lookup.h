// Finds the dictionary tokens, or the prefixes of them, near a misspelled word: a
// Levenshtein automaton (the dynamic-programming rows of the optimal string alignment
// distance, over Unicode scalar values) walked over the token dictionary's sorted names
// as over a trie. Names sharing a prefix are one contiguous range, so each prefix is
// scored once and a prefix beyond the distance drops its whole range. It needs nothing
// beside the dictionary: 0 bytes per token. One request, one thread.
#pragma once

#include <cstdint>
#include <string>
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

struct NearPrefix {
  std::string_view name;  // in the dictionary's bytes
  uint64_t first = 0;     // [first, last): the tokens that start with it
  uint64_t last = 0;
  int distance = 0;
};

// Every prefix of a dictionary token, cut after a whole character (the token itself
// included), within `max_distance` of `word`; each once, in dictionary order (a prefix
// before its longer ones). Errors: kDictionaryCorrupt texts.
Result<std::vector<NearPrefix>> prefixes_within(const TokenDictionary& dict,
                                                std::u32string_view word, int max_distance);

// The Unicode scalar values of a UTF-8 word: what the walks measure distances over.
std::u32string scalars_of(std::string_view word);

// The optimal string alignment distance of two words, for tests and checks.
int osa_distance(std::u32string_view a, std::u32string_view b);

}  // namespace mirta::search
