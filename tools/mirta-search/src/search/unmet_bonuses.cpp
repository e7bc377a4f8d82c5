/*
 * Picks, among the query's consecutive token pairs, the word pairs list that leaves documents it
 * does not name the fewest bonuses. It looks each token up in the dictionary and asks the pairs
 * file for one or both orders.
 */
#include "search/unmet_bonuses.h"

#include <vector>

#include "core_search/word_pairs.h"

namespace mirta::search {

Result<std::optional<PairList>> ruling_pair_list(const WalkContext& cx, UnmetBonuses& unmet) {
  using Answer = std::optional<PairList>;
  if (cx.pairs == nullptr) return Answer();
  // Kept per thread, so its storage lasts between calls on the same thread.
  thread_local std::vector<core_search::QueryPair> pairs;
  core_search::query_pairs(cx.query, pairs);
  Answer best;
  for (const core_search::QueryPair& p : pairs) {
    auto first = cx.dict.find(cx.tokens[p.first].name);
    if (!first) return std::move(first).error();
    auto second = cx.dict.find(cx.tokens[p.second].name);
    if (!second) return std::move(second).error();
    if (!*first || !*second) continue;
    for (const auto order : {core_search::PairOrder::kPrecedes, core_search::PairOrder::kAdjoins}) {
      // Neighbouring words matter only to the whole query, whose words these must be.
      if (order == core_search::PairOrder::kAdjoins && !p.neighbours) continue;
      auto list = cx.pairs->list(**first, **second, order);
      if (!list) return std::move(list).error();
      if (!*list) continue;
      // A kPrecedes list leaves key 0 and a kAdjoins list leaves only kInOrderKey, so once a
      // kPrecedes list is held no kAdjoins list replaces it; between equal keys the shorter list
      // wins.
      const UnmetBonuses left{false, order == core_search::PairOrder::kAdjoins};
      if (!best || left.key() < unmet.key() ||
          (left.key() == unmet.key() && (*list)->size() < best->size())) {
        best = *list;
        unmet = left;
      }
    }
  }
  return best;
}

}  // namespace mirta::search
