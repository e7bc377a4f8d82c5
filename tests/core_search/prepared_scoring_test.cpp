#include "core_search/prepared_scoring.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace mirta::core_search {
namespace {

// Fragments chosen to hit every branch: case, separators, one-character words,
// multi-byte and context-dependent lowercasing, numerics, marks and invalid bytes.
const std::vector<std::string> kFragments = {
    "main", "Main", "MAIN", "street", "Street", "st", "a", "1", "12", "10115", " ", " ", " ", ",",
    "-", ".", "'", "Berlin", "berliner", "Stra\xC3\x9F" "e", "STRA\xE1\xBA\x9E" "E", "strasse",
    "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xA3", "\xC4\xB0stanbul", "\xC2\xBD", "\xD9\xA1\xD9\xA2",
    "e\xCC\x81", "\xE0\xA4\x95\xE0\xA4\xBF", "\xC2\xA0", "\xFF", "\xE2\x82", "\xF0\x9F\x98\x80", "new",
    "york", "New", "\xE2\x85\xAB", "\xC3\x89glise", "\xC3\xA9glise"};

std::string random_text(std::mt19937& rng, size_t max_parts) {
  std::uniform_int_distribution<size_t> parts(0, max_parts);
  std::uniform_int_distribution<size_t> pick(0, kFragments.size() - 1);
  std::string out;
  for (size_t n = parts(rng); n > 0; --n) out += kFragments[pick(rng)];
  return out;
}

TEST(PreparedScoring, EqualsThePlainScorerBitForBit) {
  std::mt19937 rng(20240611);
  std::uniform_real_distribution<float> coord(-1.0f, 1.0f);
  std::uniform_real_distribution<double> radius(0.0, 200000.0);
  for (int qi = 0; qi < 300; ++qi) {
    const std::string query = random_text(rng, 4);
    const PreparedQuery prepared(query);
    EXPECT_EQ(prepared.and_tokens(), query_tokens_for_and(query));
    EXPECT_EQ(prepared.ordered_tokens(), query_tokens_ordered(query));
    CandidateScorer scorer(prepared);
    for (int ci = 0; ci < 60; ++ci) {
      // Every third candidate embeds the query so the whole-query and in-order paths run.
      std::string text = random_text(rng, 8);
      if (ci % 3 == 0) text += query;
      text += random_text(rng, 6);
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

}  // namespace
}  // namespace mirta::core_search
