#include "core_search/word_pairs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "core_search/tokens.h"
#include "core_search/unicode_text.h"
#include "random_text.h"

namespace mirta::core_search {
namespace {

constexpr WordMask kTop = WordMask{1} << kLastWordBit;

TEST(WordPairs, OrderOfTwoTokensFromTheirMasks) {
  struct Case {
    WordFacts a;
    WordFacts b;
    bool precedes;
    bool adjoins;
  };
  const Case cases[] = {
      {{0b0001, 0b0001}, {0b0010, 0b0010}, true, true},
      {{0b0010, 0b0010}, {0b0001, 0b0001}, false, false},
      {{0b0001, 0b0001}, {0b0100, 0b0100}, true, false},
      // An affix word counts (the whole query's first word may end a text word).
      {{0, 0b0001}, {0b0010, 0b0010}, true, true},
      // The same single word cannot stand before itself: a repeated token needs two words.
      {{0b0100, 0b0100}, {0b0100, 0b0100}, false, false},
      {{0b0110, 0b0110}, {0b0110, 0b0110}, true, true},
      // Words from the top bit on may stand in any order.
      {{kTop, kTop}, {kTop, kTop}, true, true},
      {{kTop, kTop}, {0b0001, 0b0001}, false, false},
      {{0b0001, 0b0001}, {kTop, kTop}, true, false},
      {{WordMask{1} << 14, WordMask{1} << 14}, {kTop, kTop}, true, true},
      {{0, 0}, {0b0010, 0b0010}, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pair_order_possible(c.a, c.b, PairOrder::kPrecedes), c.precedes)
        << c.a.exact << " " << c.b.exact;
    EXPECT_EQ(pair_order_possible(c.a, c.b, PairOrder::kAdjoins), c.adjoins)
        << c.a.exact << " " << c.b.exact;
  }
}

TEST(WordPairs, QueryPairsFollowTheOrderedTokens) {
  struct Case {
    const char* query;
    // "first second n|-" per pair, tokens by name
    std::vector<std::string> pairs;
  };
  const Case cases[] = {
      {"kingdom united", {"kingdom united n"}},
      {"rue de l'Église", {"rue de n", "de église -"}},
      {"de la de", {"de la n", "la de n"}},
      {"Main  Main", {"main main n"}},
      {"street", {}},
      {"a b", {}},
  };
  for (const Case& c : cases) {
    const PreparedQuery query(c.query);
    std::vector<QueryPair> pairs;
    query_pairs(query, pairs);
    std::vector<std::string> named;
    for (const QueryPair& p : pairs) {
      named.push_back(query.and_tokens()[p.first] + " " + query.and_tokens()[p.second] +
                      (p.neighbours ? " n" : " -"));
    }
    EXPECT_EQ(named, c.pairs) << c.query;
  }
  // Ordered tokens that are not the query's words prove nothing about its text.
  const PreparedQuery odd("united kingdom", {"kingdom", "united"}, {"kingdom", "united"});
  std::vector<QueryPair> pairs;
  query_pairs(odd, pairs);
  EXPECT_TRUE(pairs.empty());
}

// The claim the search relies on, against the scorer's own tests of the two bonuses:
// a candidate earning either bonus has every consecutive ordered pair in order, and
// one earning the whole-query bonus has neighbouring query words on neighbouring words.
TEST(WordPairs, NoCandidateEarningABonusIsRuledOut) {
  std::mt19937 rng(2026121620);
  int earned = 0;
  int ruled_out = 0;
  std::vector<QueryPair> pairs;
  std::vector<WordFacts> facts;
  for (int qi = 0; qi < 600; ++qi) {
    const std::string query = random_text(rng, 4, qi % 2 == 1);
    const PreparedQuery prepared(query);
    query_pairs(prepared, pairs);
    if (pairs.empty()) continue;
    const std::string& needle = prepared.normalized_query();
    for (int ci = 0; ci < 60; ++ci) {
      // Texts around the query's tokens, reordered, repeated and spread, some past the
      // last word bit.
      std::string text = random_text(rng, ci % 5 == 0 ? 40 : 6, qi % 2 == 1);
      if (ci % 3 == 0) text += query;
      if (ci % 3 == 1) {
        // The tokens in reverse order: mostly ruled out.
        const TokenList& ordered = prepared.ordered_tokens();
        for (auto t = ordered.rbegin(); t != ordered.rend(); ++t) text += " " + *t;
      }
      for (const std::string& t : prepared.ordered_tokens()) {
        if (rng() % 2) text += (rng() % 2 ? " " : "") + t + random_text(rng, 2, true);
        if (rng() % 4 == 0) text = t + " " + text;
      }
      if (!is_valid_utf8(text)) text = lossy_utf8(text);
      const TokenList tokens = query_tokens_for_and(text);
      const bool holds_all = std::all_of(
          prepared.and_tokens().begin(), prepared.and_tokens().end(),
          [&](const auto& t) { return std::binary_search(tokens.begin(), tokens.end(), t); });
      if (!holds_all) continue;
      const std::string lowered = lowercase_full(text);
      const bool whole = normalize_token_gaps(lowered).find(needle) != std::string::npos;
      const bool in_order = phrase_tokens_in_order(text, prepared.ordered_tokens());
      const std::vector<std::string_view> views(prepared.and_tokens().begin(),
                                                prepared.and_tokens().end());
      word_facts(lowered, views, facts);
      bool all_precede = true;
      for (const QueryPair& p : pairs) {
        const bool precedes =
            pair_order_possible(facts[p.first], facts[p.second], PairOrder::kPrecedes);
        all_precede = all_precede && precedes;
        if (whole || in_order) {
          ASSERT_TRUE(precedes) << testing::PrintToString(text) << " / "
                                << testing::PrintToString(query);
        }
        if (whole && p.neighbours) {
          ASSERT_TRUE(pair_order_possible(facts[p.first], facts[p.second], PairOrder::kAdjoins))
              << testing::PrintToString(text) << " / " << testing::PrintToString(query);
        }
      }
      earned += whole || in_order;
      ruled_out += !all_precede;
    }
  }
  // Both sides must be reached for the test to mean something.
  EXPECT_GT(earned, 500);
  EXPECT_GT(ruled_out, 200);
}

}  // namespace
}  // namespace mirta::core_search
