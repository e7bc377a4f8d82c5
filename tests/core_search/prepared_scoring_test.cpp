#include "core_search/prepared_scoring.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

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

// Texts beyond ASCII whose characters lowercase one by one take a single pass; one
// character that needs the full mapping (capital sigma, dotted capital I) sends the whole
// text the long way. Queries whose bytes repeat stress the whole-query search's skips.
TEST(PreparedScoring, TextsLowercasedCharacterByCharacterEqualThePlainScorer) {
  const std::vector<std::string> fragments = {
      "\xCE\x95\xCE\xBB\xCE\xB5\xCF\x85\xCE\xB8\xCE\xB5\xCF\x81\xCE\xAF\xCE\xBF\xCF"
      "\x85",  // Ελευθερίου
      "\xCE\xB5\xCE\xBB\xCE\xB5\xCF\x85\xCE\xB8\xCE\xB5\xCF\x81\xCE\xAF\xCE\xBF\xCF"
      "\x85",                                      // ελευθερίου
      "\xCE\x91\xCE\x98\xCE\x89\xCE\x9D\xCE\x91",  // ΑΘΉΝΑ
      "\xCE\xB1\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1",  // αθήνα
      "\xC5\x9Awi\xC4\x99tokrzyska",               // Świętokrzyska
      "\xC5\x81\xC3\x93"
      "D\xC5\xB9",                                 // ŁÓDŹ
      "\xD0\xA3\xD0\x9B\xD0\x98\xD0\xA6\xD0\x90",  // УЛИЦА
      "\xD1\x83\xD0\xBB\xD0\xB8\xD1\x86\xD0\xB0",  // улица
      "\xC3\x9F",
      "\xC4\x85",      // ß, a one-character word
      "\xE2\x84\xAA",  // Kelvin sign: lowercases to k
      "\xE3\x80\x81",  // ideographic comma: a separator
      "\xCE\xA3",
      "\xC4\xB0",  // Σ, İ: the full mapping
      "ab",
      "abab",
      "aab",
      "aa",
      "k",
      "Warszawa",
      "157",
      "1",
      " ",
      " ",
      " ",
      ", ",
      "-",
      ". "};
  std::mt19937 rng(20261217);
  std::uniform_int_distribution<size_t> pick(0, fragments.size() - 1);
  const auto make = [&](size_t most) {
    std::string out;
    for (size_t n = std::uniform_int_distribution<size_t>(0, most)(rng); n > 0; --n)
      out += fragments[pick(rng)];
    return out;
  };
  for (int qi = 0; qi < 400; ++qi) {
    const std::string query = make(4);
    const PreparedQuery prepared(query);
    CandidateScorer scorer(prepared);
    for (int ci = 0; ci < 40; ++ci) {
      std::string text = make(8);
      if (ci % 3 == 0) text += query;
      if (ci % 4 == 0) text += make(1) + query;
      text += make(6);
      const double plain = score_token_and_candidate(text, query, prepared.and_tokens(),
                                                     prepared.ordered_tokens(), 0, 0, std::nullopt);
      ASSERT_EQ(std::bit_cast<uint64_t>(plain),
                std::bit_cast<uint64_t>(scorer.score(text, 0, 0, std::nullopt)))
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
