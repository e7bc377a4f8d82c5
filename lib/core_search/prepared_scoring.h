// Fast scoring of many candidates against one query, equal bit for bit to
// score_token_and_candidate. A PreparedQuery is built once per request and is
// immutable (shareable across threads); a CandidateScorer holds reusable scratch
// buffers and must be used by one thread at a time.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_search/scoring.h"
#include "core_search/tokens.h"

namespace mirta::core_search {

class PreparedQuery {
 public:
  // Derives both token lists from the query itself.
  explicit PreparedQuery(std::string_view query);
  // Uses the given lists, as score_token_and_candidate does.
  PreparedQuery(std::string_view query, TokenList and_tokens, TokenList ordered_tokens);

  const TokenList& and_tokens() const { return and_tokens_; }
  const TokenList& ordered_tokens() const { return ordered_tokens_; }
  // normalize_token_gaps of the lowercased query: what the whole-query bonus looks for.
  const std::string& normalized_query() const { return normalized_query_; }

 private:
  friend class CandidateScorer;
  uint32_t find_token(std::string_view token) const;
  // Whether `gaps` (a text's words joined by single spaces) holds the normalised query.
  bool holds_whole_query(std::string_view gaps) const;

  TokenList and_tokens_;
  TokenList ordered_tokens_;
  std::string normalized_query_;
  // Indexes into and_tokens_ (not views, so copies and moves stay valid): the distinct
  // AND tokens ascending by bytes, and per AND token in list order its place in lookup_.
  std::vector<uint32_t> lookup_;
  std::vector<uint32_t> lookup_slot_;
  // First bytes and byte lengths (bit length % 64) of the AND tokens: most candidate
  // tokens fail these tests and skip the search, also where words share their first byte
  // (all of a Greek or Cyrillic text's).
  std::bitset<256> first_bytes_;
  uint64_t token_lengths_ = 0;
  // How far the search for the normalised query may move on after a window ending in each
  // byte (Horspool's rule): most windows are passed without comparing them.
  std::array<uint32_t, 256> query_skip_{};
};

class CandidateScorer {
 public:
  // Keeps a reference: `query` must outlive the scorer.
  explicit CandidateScorer(const PreparedQuery& query);

  // Same value as score_token_and_candidate with the query's text and token lists.
  // Lowercases and tokenises the candidate once; allocates nothing for ASCII texts
  // once the buffers have grown to the longest text seen.
  double score(std::string_view candidate_text, float candidate_latitude, float candidate_longitude,
               const std::optional<SearchBias>& bias);

 private:
  const PreparedQuery& query_;
  std::string lowered_;
  std::string gaps_;
  std::vector<uint32_t> counts_;
};

}  // namespace mirta::core_search
