#include "street_merge.h"

#include <gtest/gtest.h>

#include <string>

namespace mirta::osm {
namespace {

// East-west ways along latitude 48; 0.001 degree of longitude is about 74 m there.
StreetSegment way(uint64_t id, const char* name, double from_lon, double to_lon) {
  return StreetSegment{id, name, {{from_lon, 48.0}, {to_lon, 48.0}}};
}

std::string same_town(LonLat) { return "town"; }

TEST(MergeStreets, TouchingNearAndChainedWaysBecomeOneStreet) {
  // 1-2 touch, 3 starts 74 m after 2, 4 starts 74 m after 3: all one street through the chain.
  const auto streets = merge_streets(
      {way(30, "Hauptstraße", 11.000, 11.010), way(20, "Hauptstraße", 11.010, 11.012),
       way(40, "hauptstraße", 11.013, 11.014), way(50, "Hauptstraße", 11.015, 11.016)},
      same_town);
  ASSERT_EQ(streets.size(), 1u);
  EXPECT_EQ(streets[0].doc_id, 20u);  // the smallest id
  EXPECT_EQ(streets[0].segments, 4u);
  EXPECT_EQ(streets[0].name, "Hauptstraße");  // spelt as the longest way
  EXPECT_NEAR(streets[0].position.lon, 11.005, 1e-9);
}

TEST(MergeStreets, FarApartOtherNameOrOtherTownStayApart) {
  auto town_of = [](LonLat p) { return std::string(p.lon < 11.5 ? "a" : "b"); };
  const auto streets =
      merge_streets({way(1, "Hauptstraße", 11.000, 11.001), way(2, "Hauptstraße", 11.010, 11.011),
                     way(3, "Bahnhofstraße", 11.001, 11.002), way(4, "Hauptstraße", 11.6, 11.601)},
                    town_of);
  ASSERT_EQ(streets.size(), 4u);
}

TEST(MergeStreets, GapLimitIsInMetres) {
  const std::vector<StreetSegment> ways = {way(1, "A", 11.000, 11.001),
                                           way(2, "A", 11.002, 11.003)};  // ~74 m
  EXPECT_EQ(merge_streets(ways, same_town, 100).size(), 1u);
  EXPECT_EQ(merge_streets(ways, same_town, 50).size(), 2u);
}

}  // namespace
}  // namespace mirta::osm
