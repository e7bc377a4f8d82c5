#include "core_search/prepared_scoring.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>

#include "random_text.h"

namespace mirta::core_search {
namespace {

TEST(PreparedScoring, EqualsThePlainScorerBitForBit) {
  std::mt19937 rng(20240611);
  std::uniform_real_distribution<float> coord(-1.0f, 1.0f);
  std::uniform_real_distribution<double> radius(0.0, 200000.0);
  for (int qi = 0; qi < 300; ++qi) {
    // Every other query and its candidates are ASCII only, as most addresses are.
    const bool ascii = qi % 2 == 1;
    const std::string query = random_text(rng, 4, ascii);
    const PreparedQuery prepared(query);
    EXPECT_EQ(prepared.and_tokens(), query_tokens_for_and(query));
    EXPECT_EQ(prepared.ordered_tokens(), query_tokens_ordered(query));
    CandidateScorer scorer(prepared);
    for (int ci = 0; ci < 60; ++ci) {
      // Every third candidate embeds the query so the whole-query and in-order paths run.
      std::string text = random_text(rng, 8, ascii);
      if (ci % 3 == 0) text += query;
      text += random_text(rng, 6, ascii);
      const float lat = coord(rng), lon = coord(rng);
      std::optional<SearchBias> bias;
      if (ci % 2) bias = SearchBias{coord(rng), coord(rng), radius(rng)};
      const double plain = score_token_and_candidate(text, query, prepared.and_tokens(),
                                                     prepared.ordered_tokens(), lat, lon, bias);
      const double fast = scorer.score(text, lat, lon, bias);
      ASSERT_EQ(std::bit_cast<uint64_t>(plain), std::bit_cast<uint64_t>(fast))
          << "query " << testing::PrintToString(query) << " text " << testing::PrintToString(text);
    }
  }
}

TEST(PreparedScoring, AcceptsTokenListsNotDerivedFromTheQuery) {
  // Unsorted and repeated AND tokens count as the plain scorer counts them.
  const TokenList and_tokens = {"main", "ab", "main"};
  const TokenList ordered = {"ab", "main"};
  const PreparedQuery prepared("Main ab", and_tokens, ordered);
  CandidateScorer scorer(prepared);
  for (const char* text : {"main main ab", "ab ab main main main", "x", ""}) {
    EXPECT_EQ(scorer.score(text, 0, 0, std::nullopt),
              score_token_and_candidate(text, "Main ab", and_tokens, ordered, 0, 0, std::nullopt))
        << text;
  }
}

TEST(PreparedScoring, CopiesAndMovesKeepWorking) {
  // Short tokens live inside the strings themselves, so a copy must not look into the original.
  std::vector<PreparedQuery> queries;
  {
    PreparedQuery original("ab cd ab");
    queries.push_back(original);
    queries.push_back(std::move(original));
  }
  queries.reserve(64);
  for (const PreparedQuery& q : queries) {
    CandidateScorer scorer(q);
    EXPECT_EQ(scorer.score("ab cd ab cd", 0, 0, std::nullopt),
              score_token_and_candidate("ab cd ab cd", "ab cd ab", q.and_tokens(),
                                        q.ordered_tokens(), 0, 0, std::nullopt));
  }
}

}  // namespace
}  // namespace mirta::core_search
