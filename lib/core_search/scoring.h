// Relevance score of one candidate document against a query. Pure; thread-safe.
#pragma once

#include <optional>
#include <string_view>

#include "core_search/tokens.h"

namespace mirta::core_search {

struct SearchBias {
  double near_latitude = 0;
  double near_longitude = 0;
  double near_radius_m = 0;
};

// `query` is the text as the client sent it; `and_tokens` and `ordered_tokens` come
// from query_tokens_for_and / query_tokens_ordered of that text.
double score_token_and_candidate(std::string_view candidate_text, std::string_view query,
                                 const TokenList& and_tokens, const TokenList& ordered_tokens,
                                 float candidate_latitude, float candidate_longitude,
                                 const std::optional<SearchBias>& bias);

}  // namespace mirta::core_search
