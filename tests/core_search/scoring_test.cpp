#include "core_search/scoring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core_search/geo_bias.h"

namespace mirta::core_search {
namespace {

double score(std::string_view text, std::string_view query, float lat = 0, float lon = 0,
             std::optional<SearchBias> bias = std::nullopt) {
  return score_token_and_candidate(text, query, query_tokens_for_and(query),
                                   query_tokens_ordered(query), lat, lon, bias);
}

TEST(Scoring, TextTerms) {
  // Expected values are built in the same order of operations, so compare exactly.
  EXPECT_EQ(score("Main Street", "main street"), 17 - 11 / 180.0);
  // Reversed order: neither in-order nor whole-query bonus.
  EXPECT_EQ(score("Main Street", "street main"), 2 - 11 / 180.0);
  // Punctuation and case do not matter for the whole-query bonus.
  EXPECT_EQ(score("MAIN STREET, North", "main-street"), 17 - 18 / 180.0);
  // The substring need not sit on word boundaries; tokens differ, so no in-order bonus.
  EXPECT_EQ(score("Berliner Allee", "berlin"), 11 - 14 / 180.0);
  EXPECT_EQ(score("Ringstra\xC3\x9F"
                  "e",
                  "ring"),
            11 - 10 / 180.0);
  // A query without tokens still earns the whole-query bonus on its normalised text.
  EXPECT_EQ(score("A 1", "a-1"), 10 - 3 / 180.0);
}

TEST(Scoring, RepetitionBonusIsCapped) {
  std::string three = "main main main";
  EXPECT_EQ(score(three, "main"), 1.0 + 10 + 5 + 0.35 * 2 - 14 / 180.0);
  std::string ten = "main";
  for (int i = 1; i < 10; ++i) ten += " main";
  EXPECT_EQ(score(ten, "main"), 1.0 + 10 + 5 + 0.35 * 4 - 49 / 180.0);
  // Each AND token counts on its own, in list order.
  EXPECT_EQ(score("ab cd ab cd cd", "cd ab"), 2.0 + 10 + 5 + 0.35 * 1 + 0.35 * 2 - 14 / 180.0);
}

TEST(Scoring, LengthPenaltyCountsCharactersOfTheOriginalText) {
  EXPECT_EQ(score(std::string(1000, 'a'), "zz"), 1.0 - 3);
  EXPECT_EQ(score(std::string(540, 'a'), "zz"), 1.0 - 3);
  EXPECT_EQ(score(std::string(90, 'a'), "zz"), 1.0 - 0.5);
  // Six characters, seven bytes.
  EXPECT_EQ(score("Stra\xC3\x9F"
                  "e",
                  "zz"),
            1.0 - 6 / 180.0);
  // One invalid byte is one character.
  EXPECT_EQ(score("ab\xFF", "zz"), 1.0 - 3 / 180.0);
}

TEST(Scoring, GeographicTerms) {
  const double base = score("Main Street", "main street");
  const SearchBias here{52.5f, 13.4f, 300};
  EXPECT_EQ(score("Main Street", "main street", 52.5f, 13.4f, here), base + 3 + 1);

  // About 1000 m east on the equator: beyond 3 radii, only the closeness term 1/(1+1).
  const SearchBias origin{0, 0, 300};
  const float east = static_cast<float>(1000.0 / 6371000 / 0.017453292519943295);
  const double d = bias_distance_m(0, east, origin);
  EXPECT_NEAR(d, 1000, 0.01);
  EXPECT_NEAR(score("Main Street", "main street", 0, east, origin) - base, 0.5, 1e-5);
  EXPECT_EQ(score("Main Street", "main street", 0, east, origin), base + 1 / (1 + d / 1000));

  // Both radius limits are inclusive.
  EXPECT_EQ(score("Main Street", "main street", 0, east, SearchBias{0, 0, d}),
            base + 3 + 1 / (1 + d / 1000));
  double third = d / 3;
  while (3 * third < d) third = std::nextafter(third, INFINITY);
  ASSERT_EQ(3 * third, d);
  EXPECT_EQ(score("Main Street", "main street", 0, east, SearchBias{0, 0, third}),
            base + 0.6 + 1 / (1 + d / 1000));
  EXPECT_EQ(
      score("Main Street", "main street", 0, east, SearchBias{0, 0, std::nextafter(third, 0.0)}),
      base + 1 / (1 + d / 1000));
}

TEST(Scoring, GeographicTermsBoundHoldsForEveryFartherCandidate) {
  // Candidates along the equator, across both radius limits; the bound at any distance up
  // to a candidate's own is at least its terms, and at its own distance equals them.
  const SearchBias origin{0, 0, 2000};
  std::vector<double> distances;
  for (const double metres : {0.0, 1.0, 1999.0, 2000.0, 2001.0, 5999.0, 6000.0, 6001.0, 1e4, 1e6}) {
    const float east = static_cast<float>(metres / 6371000 / 0.017453292519943295);
    const double d = bias_distance_m(0, east, origin);
    const double terms = add_geographic_terms(0, 0, east, origin);
    EXPECT_EQ(geographic_terms_bound(d, origin), terms) << metres;
    for (const double reach : distances) {
      EXPECT_GE(geographic_terms_bound(reach, origin), terms) << reach << " " << metres;
    }
    distances.push_back(d);
  }
  // Just past each limit the bonus is gone from the bound.
  EXPECT_EQ(geographic_terms_bound(std::nextafter(2000.0, INFINITY), origin),
            0.6 + 1 / (1 + std::nextafter(2000.0, INFINITY) / 1000));
  EXPECT_EQ(geographic_terms_bound(std::nextafter(6000.0, INFINITY), origin),
            1 / (1 + std::nextafter(6000.0, INFINITY) / 1000));
}

TEST(Scoring, MeridianBoundNeverExceedsTheDistance) {
  // Same meridian (where the two nearly meet), across a pole, across the antimeridian,
  // the same point, and points anywhere: never above the haversine distance.
  const std::vector<std::pair<SearchBias, std::pair<float, float>>> cases = {
      {{10, 20, 1}, {30.f, 20.f}},        {{-89.999, 0, 1}, {89.999f, 0.f}},
      {{89.9, 0, 1}, {89.9f, 180.f}},     {{0, 179.999, 1}, {0.5f, -179.999f}},
      {{10, 20, 1}, {10.f, 20.f}},        {{-90, 0, 1}, {90.f, 0.f}},
      {{48.85, 2.35, 1}, {51.5f, -0.12f}}};
  for (const auto& [bias, at] : cases) {
    EXPECT_LE(meridian_distance_bound_m(at.first, bias), bias_distance_m(at.first, at.second, bias))
        << bias.near_latitude << " " << at.first;
  }
  uint64_t state = 12345;
  const auto uniform = [&](double low, double high) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return low + (high - low) * static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  for (int i = 0; i < 100000; ++i) {
    const SearchBias bias{uniform(-90, 90), uniform(-180, 180), 1};
    const auto lat = static_cast<float>(uniform(-90, 90));
    const double lon = i % 2 ? uniform(-180, 180) : bias.near_longitude;
    EXPECT_LE(meridian_distance_bound_m(lat, bias),
              bias_distance_m(lat, static_cast<float>(lon), bias))
        << i;
  }
  // Along one meridian the bound comes within a few metres in a thousand kilometres.
  EXPECT_NEAR(meridian_distance_bound_m(30.f, SearchBias{10, 20, 1}),
              bias_distance_m(30.f, 20.f, SearchBias{10, 20, 1}), 2223898 * 1e-5);
}

TEST(Scoring, HaversineDistanceMatchesKnownCities) {
  // Berlin to Paris, about 878 km.
  const double d = bias_distance_m(52.52f, 13.405f, SearchBias{48.8566, 2.3522, 1});
  EXPECT_NEAR(d, 877'500, 1500);
  EXPECT_EQ(bias_distance_m(10.f, 20.f, SearchBias{10.f, 20.f, 1}), 0);
}

TEST(Scoring, NoBiasMeansNoDistanceTerm) {
  EXPECT_EQ(score("Main Street", "main street", 10, 20),
            score("Main Street", "main street", -80, 170));
}

}  // namespace
}  // namespace mirta::core_search
