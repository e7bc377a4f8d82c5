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
  for (uint32_t i = 0; i < and_tokens_.size(); ++i) lookup_.push_back(i);
  const auto by_token = [&](uint32_t a, uint32_t b) { return and_tokens_[a] < and_tokens_[b]; };
  const auto same_token = [&](uint32_t a, uint32_t b) { return and_tokens_[a] == and_tokens_[b]; };
  std::sort(lookup_.begin(), lookup_.end(), by_token);
  lookup_.erase(std::unique(lookup_.begin(), lookup_.end(), same_token), lookup_.end());
  for (const std::string& t : and_tokens_) {
    lookup_slot_.push_back(find_token(t));
    if (!t.empty()) first_bytes_.set(static_cast<uint8_t>(t[0]));
  }
}

// Place in lookup_ of an AND token equal to `token`, or lookup_.size() when none is.
uint32_t PreparedQuery::find_token(std::string_view token) const {
  const auto it = std::lower_bound(lookup_.begin(), lookup_.end(), token,
                                   [&](uint32_t i, std::string_view t) { return and_tokens_[i] < t; });
  if (it == lookup_.end() || and_tokens_[*it] != token) return static_cast<uint32_t>(lookup_.size());
  return static_cast<uint32_t>(it - lookup_.begin());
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
    if (!q.first_bytes_.test(static_cast<uint8_t>(run[0]))) return;
    const uint32_t slot = q.find_token(run);
    if (slot < counts_.size()) ++counts_[slot];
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
