// Before intersecting, the bonuses a document the walk has not met may still earn: both,
// unless the word pairs list two consecutive ordered tokens of the query; then only the
// documents listed may earn what the list rules out (both bonuses when it lists those
// that may hold the first token before the second, the whole-query bonus when it lists
// those that may hold them side by side). Pure given the files; thread-safe.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.h"
#include "core_search/word_positions.h"
#include "search/impact_walk.h"
#include "search/word_pairs.h"

namespace mirta::search {

struct UnmetBonuses {
  bool whole_query = true;
  bool in_order = true;
  // In the word bound's 1/180 points.
  int64_t key() const {
    return (whole_query ? core_search::WordBound::kWholeQueryKey : 0) +
           (in_order ? core_search::WordBound::kInOrderKey : 0);
  }
};

// The list of the query's consecutive ordered pair that rules out most for every document
// it does not list (the shortest among equals), and what it leaves those documents in
// `unmet`; none (and `unmet` as it was) when no pair is listed. Errors: the dictionary's
// and the word pairs' texts.
Result<std::optional<PairList>> ruling_pair_list(const WalkContext& cx, UnmetBonuses& unmet);

}  // namespace mirta::search
