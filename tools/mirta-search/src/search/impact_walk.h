// Ranking many candidates of a query of whole tokens without ordering them all: the
// documents are met in the impact order of the token with the fewest postings (shortest
// texts first, repeats of the token's class ahead), in which the bound of everything not
// yet met only falls, so the walk stops at the first document that cannot enter the top
// hits. What the impact order does not bound (a document's bonuses and the repeats of
// the other tokens) is bounded another way:
//   - after intersecting, each candidate's word facts give its bonus class (the
//     whole-query, in-order and repeat terms it may earn), which takes few values; the
//     candidates of the few highest classes are set aside and read by their own bound,
//     the walk meets the rest under the bound of the highest class left;
//   - before intersecting, every document is given both bonuses, or none (or only the
//     in-order one) when the word pairs list the query's consecutive ordered tokens: only
//     the documents listed may then earn them. The walked token is the one whose class
//     most documents repeat (its key counting those repeats) when the word pairs hold the
//     pair and its first documents hold both, else the one with the fewest postings;
//     the documents that repeat a class of another query token (listed beside each
//     impact list) and those the pair lists name are set aside; of the documents that
//     repeat no query token, the walk meets only those every token holds under the same
//     impact key (search/impact_merge.h), and gives way when it cannot stop before the
//     end.
// The answer equals scoring every candidate. Blocking reads on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "core_search/prepared_scoring.h"
#include "core_search/word_positions.h"
#include "search/candidates.h"
#include "search/lexical_bucket.h"
#include "search/search_doc.h"
#include "search/search_filters.h"
#include "search/token_dictionary.h"
#include "search/word_pairs.h"
#include "search/word_positions.h"

namespace mirta::search {

struct WalkContext {
  const TokenDictionary& dict;
  const WordPositions& positions;
  const SearchDocFiles& files;
  // The query's AND tokens in the dictionary, in that list's order.
  std::span<const DictionaryToken> tokens;
  const core_search::PreparedQuery& query;
  const core_search::WordBound& bound;
  size_t limit;
  const SearchFilters& filters;
  // Documents that may hold two query tokens in order, where listed; null: none listed.
  const WordPairs* pairs;
};

// The best `limit` hits of the candidates (ascending, in every token's postings; `at`
// as intersect_postings gives it), without a bias. nullopt when the facts spread over
// too many classes or the walk meets more documents than ordering all candidates would
// cost. Errors: OS texts, "failed to fill whole buffer", and the dictionary's texts when
// its facts disagree with the files.
Result<std::optional<std::vector<RankedHit>>> rank_by_impact_walk(
    const WalkContext& cx, std::span<const uint32_t> candidates, std::span<const uint32_t> at);

// The same from the tokens' postings (`lists`, in the AND list's order), without
// intersecting them. nullopt, after little work, when few of the walked token's first
// documents hold every token, when many repeat the class of a token not walked, or when
// the top hits cannot all earn the bonuses the documents not set aside are given. Errors also: a
// word pairs list that is not ascending documents.
Result<std::optional<std::vector<RankedHit>>> rank_before_intersecting(
    const WalkContext& cx, std::span<const PostingsView> lists);

}  // namespace mirta::search
