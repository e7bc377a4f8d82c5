// Ranking many candidates of a query of whole tokens with a bias, without scoring them
// all: the bias only falls with the distance from its point, so a candidate farther than
// the nearest documents gains at most what the farthest of those gains. The nearest
// documents that are candidates are scored exactly, a few at a time, and so are the best
// candidates without the bias; every other candidate scores at most the weakest of those
// plus that gain. The nearest documents are taken in growing numbers until no other
// candidate can enter the top hits. Where the bias that far off is faint (a point far
// from every document, or a radius round the Earth), or too many documents lie between
// the point and the candidates, the rest is settled by each candidate's word facts and
// own distance once they are intersected (bias_keys.h), and before that by taking the
// best candidates without the bias deeper. The answer equals scoring every candidate.
// Blocking reads on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "core_search/prepared_scoring.h"
#include "core_search/scoring.h"
#include "data/mapped_index_files.h"
#include "search/candidates.h"
#include "search/lexical_bucket.h"
#include "search/search_filters.h"

namespace mirta::search {

// What a biased ranking leaves the next ranking of the same query and filters (after
// intersecting, when the one before gave up): how deep the ranking without the bias went
// before it gave up (at least `limit` is ranked first), and a distance from the bias
// point within which no candidate lies (0: none known). Depth 0 with a distance: the
// nearest documents were listed, none a candidate, and no ranking was tried.
struct BiasHint {
  size_t depth = 0;
  double clear_m = 0;
};

// `candidates`, `at` and `lists` as rank_by_word_bounds takes them; only documents the
// filters admit are ranked. nullopt when the index has no spatial index, no token
// dictionary or word positions, when the bias point or radius is not finite, when the
// ranking without the bias gives up, or when too many nearest documents would be needed
// (scoring every candidate then costs less). Errors: those of rank_by_word_bounds and
// of the spatial index. `hint`: read, and written when the ranking gives up.
Result<std::optional<std::vector<RankedHit>>> rank_with_bias(
    IndexView& view, const std::vector<uint32_t>& candidates, std::span<const uint32_t> at,
    std::span<const PostingsView> lists, const core_search::PreparedQuery& query,
    const core_search::SearchBias& bias, size_t limit, const SearchFilters& filters,
    BiasHint& hint);

// The same from the tokens' postings (`lists`, in the AND list's order), without
// intersecting them: the best candidates without the bias come from
// rank_before_intersecting, the nearest documents are looked up in every list. nullopt
// also when that ranking gives up, and when the distance of the nearest candidate would
// be needed; the same errors.
Result<std::optional<std::vector<RankedHit>>> rank_with_bias_before_intersecting(
    IndexView& view, std::span<const PostingsView> lists, const core_search::PreparedQuery& query,
    const core_search::SearchBias& bias, size_t limit, const SearchFilters& filters,
    BiasHint& hint);

}  // namespace mirta::search
