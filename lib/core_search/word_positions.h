// Where the tokens of a text stand among its words, and what that proves about a
// query's score. A text's facts are two masks per distinct token over the words of the
// lowercased text (word runs as normalize_token_gaps separates them, one-character words
// included): bit p of `exact` set when word p is the token, bit p of `affix` when word p
// begins or ends with it (the whole query's first word ends a text word, its last
// begins one, the others are whole words); the top bit stands for every word from there
// on. A query's WordBound turns the facts of a
// candidate into a score no smaller than the candidate's real one, without its text.
// Pure; a WordBound is immutable once built and may be shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core_search/prepared_scoring.h"

namespace mirta::core_search {

using WordMask = uint16_t;
inline constexpr unsigned kLastWordBit = 15;
inline constexpr WordMask kAnyWord = 0xFFFF;

struct WordFacts {
  WordMask exact = 0;
  WordMask affix = 0;
  bool operator==(const WordFacts&) const = default;
};
// Facts that prove nothing: every word may hold the token, many times.
inline constexpr WordFacts kAnyFacts{kAnyWord, kAnyWord};

// The facts of `tokens` (each of 2 or more characters) in the already lowercased text,
// one per token in their order, into `out` (resized).
void word_facts(std::string_view lowered, std::span<const std::string_view> tokens,
                std::vector<WordFacts>& out);

class WordBound {
 public:
  // Keeps a reference: `query` must outlive the bound.
  explicit WordBound(const PreparedQuery& query);

  // The most the candidate can score without a bias, given the facts of the query's
  // AND tokens (in that list's order) and the candidate's character count. Summed as the
  // scorer sums, from terms no smaller than its own, so it is never below the score.
  double best_score(const WordFacts* facts, uint64_t chars) const;
  // The same for a candidate known (by other facts) not to hold the whole query.
  double best_score_without_whole_query(const WordFacts* facts, uint64_t chars) const;
  // The same in whole 1/180 points above the AND token count: bonuses and repeats
  // (bonus_key) minus the length penalty, for ordering candidates.
  int64_t best_key(const WordFacts* facts, uint64_t chars) const;
  int64_t bonus_key(const WordFacts* facts) const;
  int64_t bonus_key_without_whole_query(const WordFacts* facts) const;
  // The whole-query and in-order bonuses in those 1/180 points.
  static constexpr int64_t kWholeQueryKey = 1800;
  static constexpr int64_t kInOrderKey = 900;
  static int64_t penalty_key(uint64_t chars) {
    constexpr uint64_t kPenaltyCapChars = 540;  // 3 points
    return static_cast<int64_t>(chars < kPenaltyCapChars ? chars : kPenaltyCapChars);
  }

  // Whether the facts leave room for the whole query in the text, and for its tokens in
  // query order.
  bool whole_query_possible(const WordFacts* facts) const;
  bool in_order_possible(const WordFacts* facts) const;

 private:
  static constexpr int kAnyToken = -1;

  double best_score(const WordFacts* facts, uint64_t chars, bool whole_query) const;
  int64_t bonus_key(const WordFacts* facts, bool whole_query) const;

  const PreparedQuery& query_;
  // Per word of the normalised query, the AND token it is (kAnyToken: a one-character
  // word, which no mask describes).
  std::vector<int> query_words_;
  // Per ordered token, its AND token; empty when one is missing from the AND list.
  std::vector<int> ordered_;
  bool ordered_known_ = true;
};

// Occurrences an exact mask allows, for the repetition bonus (a lot when it reaches the
// top bit).
size_t occurrences_bound(WordMask mask);

}  // namespace mirta::core_search
