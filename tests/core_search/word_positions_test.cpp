#include "core_search/word_positions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "core_search/scoring.h"
#include "core_search/text_tokenizer.h"
#include "core_search/unicode_text.h"
#include "random_text.h"

namespace mirta::core_search {
namespace {

// The facts of the query's AND tokens in `text`, as the index stores them.
std::vector<WordFacts> facts_for(std::string_view text, const PreparedQuery& query) {
  const std::string lowered = lowercase_full(text);
  const std::vector<std::string_view> tokens(query.and_tokens().begin(), query.and_tokens().end());
  std::vector<WordFacts> facts;
  word_facts(lowered, tokens, facts);
  return facts;
}

bool holds_all(std::string_view text, const PreparedQuery& query) {
  const TokenList tokens = query_tokens_for_and(text);
  return std::all_of(query.and_tokens().begin(), query.and_tokens().end(), [&](const auto& t) {
    return std::binary_search(tokens.begin(), tokens.end(), t);
  });
}

TEST(WordPositions, MasksMarkTheWordsThatAreOrBeginOrEndWithEachToken) {
  const std::string lowered = lowercase_full("Ringstraße 5, a Straße-Berlin; straßenbahn berlin");
  const std::vector<std::string_view> tokens = {"berlin", "straße", "ring"};
  std::vector<WordFacts> facts;
  word_facts(lowered, tokens, facts);
  // Words: ringstraße 5 a straße berlin straßenbahn berlin
  EXPECT_EQ(facts, (std::vector<WordFacts>{
                       {0b1010000, 0b1010000}, {0b0001000, 0b0101001}, {0, 0b0000001}}));
}

TEST(WordPositions, WordsFromTheLastBitOnShareIt) {
  std::string text;
  for (int i = 0; i < 20; ++i) text += "w" + std::to_string(i) + " ";
  text += "end";
  std::vector<WordFacts> facts;
  const std::vector<std::string_view> tokens = {"w3", "w17", "end"};
  word_facts(text, tokens, facts);
  const WordMask w3 = 1u << 3, last = 1u << kLastWordBit;
  EXPECT_EQ(facts, (std::vector<WordFacts>{{w3, w3}, {last, last}, {last, last}}));
}

// What the facts prove and what they must leave open, for candidates that hold every
// token of the query.
TEST(WordPositions, BonusesRuledOutOnlyWhereTheTextCannotEarnThem) {
  struct Case {
    const char* text;
    const char* query;
    bool whole;
    bool in_order;
  };
  const Case cases[] = {
      {"83 Church Street, London, United Kingdom", "kingdom united", false, false},
      {"83 Church Street, London, United Kingdom", "united kingdom", true, true},
      {"District of Columbia", "district columbia", false, true},
      {"Subdistrict Columbiana, District of Columbia", "district columbia", true, true},
      {"rue de la Paix", "la rue", false, false},
      {"rue de la Paix", "rue la", false, true},
      {"rue de l'Église", "rue de l église", true, true},
      {"rue de Église", "rue de l église", false, true},
      {"Main Street Main", "main main", false, true},
      {"Main Main Street", "main main", true, true},
      {"Main Street", "main main", false, false},
      {"Street", "street", true, true},
  };
  for (const Case& c : cases) {
    const PreparedQuery query(c.query);
    ASSERT_TRUE(holds_all(c.text, query)) << c.text;
    const WordBound bound(query);
    const std::vector<WordFacts> facts = facts_for(c.text, query);
    EXPECT_EQ(bound.whole_query_possible(facts.data()), c.whole) << c.text << " / " << c.query;
    EXPECT_EQ(bound.in_order_possible(facts.data()), c.in_order) << c.text << " / " << c.query;
  }
}

// The bound is what lets a search skip a text unread: it must never fall below the
// real score, summed as the scorer sums it.
TEST(WordPositions, BoundIsNeverBelowTheScore) {
  std::mt19937 rng(20261216);
  int candidates = 0;
  int exact = 0;
  for (int qi = 0; qi < 400; ++qi) {
    const std::string query = random_text(rng, 4, qi % 2 == 1);
    const PreparedQuery prepared(query);
    if (prepared.and_tokens().empty()) continue;
    const WordBound bound(prepared);
    for (int ci = 0; ci < 60; ++ci) {
      // Mostly texts built around the query, its words reordered or spread, so that the
      // bonuses are sometimes earned and sometimes only nearly.
      std::string text = random_text(rng, ci % 5 == 0 ? 30 : 6, qi % 2 == 1);
      if (ci % 3 == 0) text += query;
      for (const std::string& t : prepared.ordered_tokens()) {
        if (rng() % 2) text += (rng() % 2 ? " " : "") + t + random_text(rng, 2, true);
      }
      // The search scores texts read back with ill-formed bytes repaired.
      if (!is_valid_utf8(text)) text = lossy_utf8(text);
      if (!holds_all(text, prepared)) continue;
      ++candidates;
      const std::vector<WordFacts> facts = facts_for(text, prepared);
      const uint64_t chars = count_scalars(text);
      const double score = score_token_and_candidate(text, query, prepared.and_tokens(),
                                                     prepared.ordered_tokens(), 0, 0, std::nullopt);
      const double best = bound.best_score(facts.data(), chars);
      ASSERT_GE(best, score) << testing::PrintToString(text) << " / "
                             << testing::PrintToString(query);
      const double by_key = static_cast<double>(prepared.and_tokens().size()) + 1e-9 +
                            static_cast<double>(bound.best_key(facts.data(), chars)) / 180;
      ASSERT_GE(by_key, score) << testing::PrintToString(text);
      exact += best == score;
    }
  }
  // The generator must reach real candidates, and the bound must be tight for many.
  EXPECT_GT(candidates, 2000);
  EXPECT_GT(exact, candidates / 4);
}

}  // namespace
}  // namespace mirta::core_search
