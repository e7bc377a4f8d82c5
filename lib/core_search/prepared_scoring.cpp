#include "core_search/prepared_scoring.h"

#include <algorithm>

#include "core_search/geo_bias.h"
#include "core_search/scoring_constants.h"
#include "core_search/unicode_text.h"
#include "core_search/word_runs.h"

namespace mirta::core_search {
namespace {

// Distinct AND tokens up to which find_token scans instead of searching.
constexpr uint32_t kScannedTokens = 8;
// Normalised queries from which the skipping search beats the library's.
constexpr size_t kSkippedSearchFrom = 4;

uint64_t length_bit(size_t length) { return uint64_t{1} << (length % 64); }

// Byte equality of short tokens without a library call.
inline bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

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
    token_lengths_ |= length_bit(t.size());
  }
  const std::string& needle = normalized_query_;
  query_skip_.fill(static_cast<uint32_t>(needle.size()));
  for (size_t i = 0; i + 1 < needle.size(); ++i) {
    query_skip_[static_cast<uint8_t>(needle[i])] = static_cast<uint32_t>(needle.size() - 1 - i);
  }
}

bool PreparedQuery::holds_whole_query(std::string_view gaps) const {
  const std::string_view needle = normalized_query_;
  if (needle.size() < kSkippedSearchFrom) return gaps.find(needle) != std::string_view::npos;
  const size_t last = needle.size() - 1;
  for (size_t at = 0; at + last < gaps.size();) {
    const auto end = static_cast<uint8_t>(gaps[at + last]);
    if (end == static_cast<uint8_t>(needle[last]) && gaps[at] == needle[0] &&
        gaps.compare(at, last, needle.substr(0, last)) == 0) {
      return true;
    }
    at += query_skip_[end];
  }
  return false;
}

// Place in lookup_ of an AND token equal to `token`, or lookup_.size() when none is.
// Queries have few tokens: a scan with inline compares beats a search calling memcmp.
uint32_t PreparedQuery::find_token(std::string_view token) const {
  const auto n = static_cast<uint32_t>(lookup_.size());
  if (n <= kScannedTokens) {
    for (uint32_t k = 0; k < n; ++k) {
      if (same_bytes(and_tokens_[lookup_[k]], token)) return k;
    }
    return n;
  }
  const auto it =
      std::lower_bound(lookup_.begin(), lookup_.end(), token,
                       [&](uint32_t i, std::string_view t) { return and_tokens_[i] < t; });
  if (it == lookup_.end() || and_tokens_[*it] != token) return n;
  return static_cast<uint32_t>(it - lookup_.begin());
}

CandidateScorer::CandidateScorer(const PreparedQuery& query) : query_(query) {}

double CandidateScorer::score(std::string_view candidate_text, float candidate_latitude,
                              float candidate_longitude, const std::optional<SearchBias>& bias) {
  const PreparedQuery& q = query_;
  counts_.assign(q.lookup_.size(), 0);
  size_t cursor = 0;
  const TokenList& ordered = q.ordered_tokens_;
  // Feeds the in-order and repetition terms from each run of the lowercased text.
  const auto on_run = [&](std::string_view run, size_t run_chars) {
    if (run_chars < 2) return;
    if (cursor < ordered.size() && same_bytes(run, ordered[cursor])) ++cursor;
    if (!q.first_bytes_.test(static_cast<uint8_t>(run[0])) ||
        (q.token_lengths_ & length_bit(run.size())) == 0) {
      return;
    }
    const uint32_t slot = q.find_token(run);
    if (slot < counts_.size()) ++counts_[slot];
  };

  // One walk over the lowercased text feeds all three text terms, building the text with
  // single spaces between words as it goes.
  size_t chars;
  std::optional<size_t> table_chars;
  if (is_ascii(candidate_text)) {
    chars = ascii_word_runs_lowered(candidate_text, gaps_, on_run);
  } else if ((table_chars = table_word_runs_lowered(candidate_text, gaps_, on_run))) {
    chars = *table_chars;
  } else {
    // Some character needs the full mapping: what the walk counted so far starts over.
    counts_.assign(q.lookup_.size(), 0);
    cursor = 0;
    chars = lowercase_full_counting(candidate_text, lowered_);
    gaps_.clear();
    for_each_word_run(lowered_, [&](std::string_view run, size_t run_chars) {
      if (!gaps_.empty()) gaps_.push_back(' ');
      gaps_.append(run);
      on_run(run, run_chars);
    });
  }

  double s = static_cast<double>(q.and_tokens_.size());
  const std::string& needle = q.normalized_query_;
  if (!needle.empty() && q.holds_whole_query(gaps_)) s += kWholeQueryBonus;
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
