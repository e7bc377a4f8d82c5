/*
 * Starts from the count of AND tokens and adds, in order, the whole-query bonus, in-order bonus,
 * repetition bonuses, length penalty and geographic terms. The prepared scorer claims bit-for-bit
 * equality, so it adds them in this same order.
 */
#include "core_search/scoring.h"

#include <algorithm>

#include "core_search/geo_bias.h"
#include "core_search/scoring_constants.h"
#include "core_search/unicode_text.h"

namespace mirta::core_search {

// The reference form: each step recomputes what it needs from the texts. The prepared
// scorer (prepared_scoring.h) is the fast equivalent.
double score_token_and_candidate(std::string_view candidate_text, std::string_view query,
                                 const TokenList& and_tokens, const TokenList& ordered_tokens,
                                 float candidate_latitude, float candidate_longitude,
                                 const std::optional<SearchBias>& bias) {
  double s = static_cast<double>(and_tokens.size());

  const std::string haystack = normalize_token_gaps(lowercase_full(candidate_text));
  const std::string needle = normalize_token_gaps(lowercase_full(query));
  // The whole query counts only as a substring after both texts are lowercased and their gaps
  // normalised; an empty normalised query earns nothing.
  if (!needle.empty() && haystack.find(needle) != std::string::npos) s += kWholeQueryBonus;

  if (phrase_tokens_in_order(candidate_text, ordered_tokens)) s += kInOrderBonus;

  const TokenList candidate_tokens = query_tokens_ordered(candidate_text);
  // A token listed twice in and_tokens earns its bonus twice; a count of one earns none.
  for (const std::string& t : and_tokens) {
    const auto c =
        static_cast<size_t>(std::count(candidate_tokens.begin(), candidate_tokens.end(), t));
    if (c >= 2) s += repetition_bonus(c);
  }

  s -= length_penalty(count_scalars(candidate_text));

  if (bias) s = add_geographic_terms(s, candidate_latitude, candidate_longitude, *bias);
  return s;
}

}  // namespace mirta::core_search
