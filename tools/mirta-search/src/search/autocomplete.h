// Autocomplete over one index: the candidates hold every whole token of the query and
// a completion of its prefix; each is scored as the location search scores, with the
// prefix replaced by the candidate's own completion (its first token that starts with
// the prefix). Candidates come in the order of their best possible score, and the
// search stops once none left can enter the top hits; a candidate whose word initials or
// adjacent words rule out the whole-query bonus is passed over unread when that bonus is what it
// would need. The answer therefore equals scoring every candidate. Blocking reads on the calling
// thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core_search/scoring.h"
#include "data/mapped_index_files.h"
#include "search/adjacent_words.h"
#include "search/attribute_mask.h"
#include "search/autocomplete_terms.h"
#include "search/candidates.h"
#include "search/search_filters.h"
#include "search/token_dictionary.h"
#include "search/word_positions.h"

namespace mirta::search {

// What SearchLocations adds to a query of whole tokens only: the candidates it has
// already (the tokens' intersection, ascending), and `give_up`: no answer (nullopt) once
// the first texts read show that the top hits stay within reach of every candidate, so
// the walk could only end by reading nearly all of them (the caller then scores them in
// document order, which costs less).
struct WholeQueryHints {
  const std::vector<uint32_t>* candidates = nullptr;
  bool give_up = false;
};

// The best possible score of the weakest candidate of a query with `and_tokens`
// distinct tokens: no repeats, the whole length penalty. Only top hits all above it let
// the walk stop before reading nearly every candidate.
double weakest_candidate_bound(uint64_t and_tokens, bool biased);

// `terms` must hold at least one token; `dict` belongs to `view`, and so do `positions`
// and `adjacent` when given (they tighten the bound: answers are the same without them). With
// `filters`, only the documents they admit are candidates (known candidates must be admitted
// already or are checked again); `mask`, when active, must be made for these filters. An answer
// unless `hints.give_up`. Errors: OS texts, "failed to fill whole buffer",
// kDictionaryCorrupt or kDictionaryMismatch texts.
Result<std::optional<std::vector<RankedHit>>> autocomplete(
    const TokenDictionary& dict, IndexView& view, std::string_view query,
    const AutocompleteTerms& terms, const std::optional<core_search::SearchBias>& bias,
    size_t limit, const WholeQueryHints& hints = {}, const SearchFilters* filters = nullptr,
    const AttributeMask* mask = nullptr, const WordPositions* positions = nullptr,
    const AdjacentWords* adjacent = nullptr);

// The same over the token dictionary of the view's own index and its word positions and
// adjacent words when it has them; nullopt also when that
// index has none (built before it). Anything read from a dictionary cut short in place
// fails with the short read error. Without a `mask`, one is made for the filters when
// they are selective.
Result<std::optional<std::vector<RankedHit>>> autocomplete_in(
    IndexView& view, std::string_view query, const AutocompleteTerms& terms,
    const std::optional<core_search::SearchBias>& bias, size_t limit,
    const WholeQueryHints& hints = {}, const SearchFilters* filters = nullptr,
    const AttributeMask* mask = nullptr);

}  // namespace mirta::search
