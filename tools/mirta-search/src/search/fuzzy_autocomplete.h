// Typo tolerance for the autocomplete search. A query that finds nothing is mended in two
// steps: its whole words as the location search mends them (fuzzy_query.h); then, while it
// still finds nothing, a word being typed of kMinPrefixTypoChars or more characters that
// no dictionary token starts with becomes a dictionary prefix within distance 1 of it
// (typo_lookup.h): the one whose completions hold the most postings, then byte order. A
// mended text that still finds nothing is passed over for the next prefix, up to
// kMaxPrefixTries of them (a longer one that starts with a prefix that found nothing, and
// whose completions were all expanded, is passed over unsearched: it cannot find more).
// The answer is the autocomplete answer for the mended text, exactly. Blocking reads on
// the calling thread; stateless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core_search/scoring.h"
#include "data/mapped_index_files.h"
#include "search/autocomplete_terms.h"
#include "search/candidates.h"
#include "search/search_filters.h"
#include "search/token_dictionary.h"

namespace mirta::search {

// Shorter words being typed have too many prefixes near them for a guess to help.
inline constexpr size_t kMinPrefixTypoChars = 5;
// Mended texts tried for one word being typed: each try is a whole autocomplete search,
// and only one that finds nothing (its other words rule out the completions, or the
// filters do) leads to the next.
inline constexpr size_t kMaxPrefixTries = 8;

struct PrefixCorrection {
  std::string_view prefix;  // in the dictionary's bytes
  uint64_t postings = 0;    // summed over the tokens that start with it
  uint64_t tokens = 0;      // that start with it
};

// The prefixes that may replace the word being typed `prefix` (lowercase, as tokenised),
// in the order they are tried, at most kMaxPrefixTries; none when a token starts with
// it or when it is shorter than kMinPrefixTypoChars or longer than kMaxTypoChars
// characters. Errors: kDictionaryCorrupt texts.
Result<std::vector<PrefixCorrection>> prefix_corrections(const TokenDictionary& dict,
                                                         std::string_view prefix);

// `query` with its last word, which ends the text, replaced by `prefix`.
std::string with_last_word(std::string_view query, std::string_view prefix);

// AutocompleteLocations with `fuzzy` for a query (split into `terms`) whose plain answer
// is empty: the answer for the mended text, which is put in `corrected` (left empty when
// nothing was mended). Nullopt when the index has no token dictionary. Errors as
// autocomplete_in's.
Result<std::optional<std::vector<RankedHit>>> autocomplete_mended(
    IndexView& view, std::string_view query, const AutocompleteTerms& terms,
    const std::optional<core_search::SearchBias>& bias, size_t limit, const SearchFilters* filters,
    std::string& corrected);

}  // namespace mirta::search
