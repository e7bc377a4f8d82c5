// Finishing a biased ranking that the nearest documents left open, in one pass over the
// candidates: each one's bound without the bias comes from its word facts (no text), and
// only the candidates whose bound may still enter get their own distance from their
// records. Those of one bound are then read nearest first, so where the bias only breaks
// ties (a point far from all of them, where thousands tie without it) a few texts are
// read and the rest never. The answer equals scoring every candidate. Blocking reads on
// the calling thread.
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

// What is known before the pass: `top` holds the exact biased scores of the candidates in
// `scored` (ascending), and every other candidate the filters admit lies at least
// `reach_m` from the bias point.
struct BiasedSoFar {
  TopHits& top;
  std::span<const uint32_t> scored;
  double reach_m = 0;
};

// The best hits of `candidates` (ascending, the intersection of `lists`, the postings of
// the query's AND tokens in that list's order; `at` as intersect_postings gives it) with
// the bias, from `so_far`. nullopt when the index has no token dictionary or word
// positions, and when most candidates would have to be read (scoring them in document
// order then costs less); `so_far.top` is then left in no useful state. Errors: those of
// rank_by_word_bounds.
Result<std::optional<std::vector<RankedHit>>> finish_by_bias_keys(
    IndexView& view, std::span<const uint32_t> candidates, std::span<const uint32_t> at,
    std::span<const PostingsView> lists, const core_search::PreparedQuery& query,
    const core_search::SearchBias& bias, const SearchFilters& filters, BiasedSoFar so_far);

}  // namespace mirta::search
