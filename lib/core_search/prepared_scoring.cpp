#include "core_search/prepared_scoring.h"

#include <algorithm>

#include "core_search/geo_bias.h"
#include "core_search/scoring_constants.h"
#include "core_search/unicode_text.h"
#include "core_search/word_runs.h"

namespace mirta::core_search {

PreparedQuery::PreparedQuery(std::string_view query)
    : PreparedQuery(query, query_tokens_for_and(query), query_tokens_ordered(query)) {}

PreparedQuery::PreparedQuery(std::string_view query, TokenList and_tokens, TokenList ordered_tokens)
    : and_tokens_(std::move(and_tokens)),
      ordered_tokens_(std::move(ordered_tokens)),
      normalized_query_(normalize_token_gaps(lowercase_full(query))) {
  lookup_.assign(and_tokens_.begin(), and_tokens_.end());
  std::sort(lookup_.begin(), lookup_.end());
  lookup_.erase(std::unique(lookup_.begin(), lookup_.end()), lookup_.end());
  lookup_slot_.reserve(and_tokens_.size());
  for (const std::string& t : and_tokens_) {
    const auto it = std::lower_bound(lookup_.begin(), lookup_.end(), std::string_view(t));
    lookup_slot_.push_back(static_cast<uint32_t>(it - lookup_.begin()));
  }
}

CandidateScorer::CandidateScorer(const PreparedQuery& query) : query_(query) {}

double CandidateScorer::score(std::string_view candidate_text, float candidate_latitude,
                              float candidate_longitude, const std::optional<SearchBias>& bias) {
  const PreparedQuery& q = query_;
  const size_t chars = is_ascii(candidate_text) ? candidate_text.size() : count_scalars(candidate_text);
  lowercase_full_into(candidate_text, lowered_);

  // One walk over the lowercased text feeds all three text terms.
  gaps_.clear();
  counts_.assign(q.lookup_.size(), 0);
  size_t cursor = 0;
  const TokenList& ordered = q.ordered_tokens_;
  for_each_word_run(lowered_, [&](std::string_view run, size_t run_chars) {
    if (!gaps_.empty()) gaps_.push_back(' ');
    gaps_.append(run);
    if (run_chars < 2) return;
    if (cursor < ordered.size() && run == ordered[cursor]) ++cursor;
    const auto it = std::lower_bound(q.lookup_.begin(), q.lookup_.end(), run);
    if (it != q.lookup_.end() && *it == run) ++counts_[static_cast<size_t>(it - q.lookup_.begin())];
  });

  double s = static_cast<double>(q.and_tokens_.size());
  const std::string& needle = q.normalized_query_;
  if (!needle.empty() && gaps_.find(needle) != std::string::npos) s += kWholeQueryBonus;
  if (!ordered.empty() && cursor == ordered.size()) s += kInOrderBonus;
  for (uint32_t slot : q.lookup_slot_) {
    const size_t c = counts_[slot];
    if (c >= 2) s += repetition_bonus(c);
  }
  s -= length_penalty(chars);
  if (bias) s = add_geographic_terms(s, candidate_latitude, candidate_longitude, *bias);
  return s;
}

}  // namespace mirta::core_search
