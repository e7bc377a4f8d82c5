// Ranking many candidates of a query of whole tokens by a bound on each one's score
// taken from the index's word positions and document facts, without their texts: the
// candidates are read best bound first, and the ranking stops at the first that cannot
// enter the top hits; one whose exact bound cannot enter is passed over unread. The
// answer equals scoring every candidate. Blocking reads on the calling thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core_search/prepared_scoring.h"
#include "core_search/scoring.h"
#include "data/mapped_index_files.h"
#include "search/candidates.h"
#include "search/lexical_bucket.h"
#include "search/search_filters.h"

namespace mirta::search {

struct WalkContext;

// `candidates`: the intersection (ascending) of `lists`, the postings of the query's AND
// tokens in that list's order; `at`: where each candidate stands in each list, as
// intersect_postings gives it. Only documents the filters admit are ranked. nullopt
// when the index has no token dictionary or no word positions, and when the first
// texts read show that most candidates would have to be read anyway (scoring them in
// document order then costs less). Errors: OS texts,
// "failed to fill whole buffer", and the texts of a dictionary or positions file that
// is damaged or belongs to other files.
Result<std::optional<std::vector<RankedHit>>> rank_by_word_bounds(
    IndexView& view, const std::vector<uint32_t>& candidates, std::span<const uint32_t> at,
    std::span<const PostingsView> lists, const core_search::PreparedQuery& query,
    const std::optional<core_search::SearchBias>& bias, size_t limit, const SearchFilters& filters);

// The same, without a bias, from the postings alone (`lists`, before intersecting them):
// the documents met in a token's impact order, when the top hits earn the whole-query
// and in-order bonuses. nullopt, after little work, when they cannot, or when the index
// lacks either file; the same errors.
Result<std::optional<std::vector<RankedHit>>> rank_before_intersecting(
    IndexView& view, std::span<const PostingsView> lists, const core_search::PreparedQuery& query,
    size_t limit, const SearchFilters& filters);

// Calls `rank` with the index's word facts for the query's AND tokens (`lists`, in that
// list's order) and returns its answer; nullopt when the index lacks the dictionary or
// the word positions. The same errors.
Result<std::optional<std::vector<RankedHit>>> rank_with_word_facts(
    IndexView& view, std::span<const PostingsView> lists, const core_search::PreparedQuery& query,
    size_t limit, const SearchFilters& filters,
    const std::function<Result<std::optional<std::vector<RankedHit>>>(const WalkContext&)>& rank);

}  // namespace mirta::search
