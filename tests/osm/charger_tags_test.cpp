#include "charger_tags.h"

#include <gtest/gtest.h>

#include <vector>

namespace mirta::osm {
namespace {

TEST(ParsePowerKw, UnitsSpellingsAndLists) {
  struct Case {
    const char* value;
    std::optional<double> kw;
  };
  const std::vector<Case> cases = {
      {"50 kW", 50},          {"22kW", 22},
      {"11000 W", 11},        {"0.05 MW", 50},
      {"7,4 kW", 7.4},        {"3.7", 3.7},
      {"11000", 11},          {"22 KW", 22},
      {"43 kVA", 43},         {"2 x 22 kW", 22},
      {"2x11kW", 11},         {"22 kW;150 kW", 150},
      {"lots", std::nullopt}, {"", std::nullopt},
      {"kW", std::nullopt},   {"50 horsepower", std::nullopt},
      {"junk;11 kW", 11},
  };
  for (const Case& c : cases) {
    const auto got = parse_power_kw(c.value);
    ASSERT_EQ(got.has_value(), c.kw.has_value()) << c.value;
    if (got) EXPECT_DOUBLE_EQ(*got, *c.kw) << c.value;
  }
}

ChargerFacts facts(std::vector<Tag> tags) { return charger_facts(tags); }

TEST(ChargerFacts, FastChargingByCurrentAndPower) {
  // DC sockets are fast whatever their power.
  EXPECT_TRUE(facts({{"socket:chademo", "1"}}).is_fast_dc);
  EXPECT_FALSE(facts({{"socket:chademo", "1"}}).is_fast_ac);
  // AC is fast from 22 kW, on the socket's own figure or, without one, the station's.
  EXPECT_TRUE(facts({{"socket:type2", "2"}, {"socket:type2:output", "22 kW"}}).is_fast_ac);
  EXPECT_FALSE(facts({{"socket:type2", "2"}, {"socket:type2:output", "11 kW"}}).is_fast_ac);
  EXPECT_TRUE(facts({{"socket:type2", "2"}, {"maxpower", "43"}}).is_fast_ac);
  // The station's 150 kW is the DC socket's, not the AC one's.
  const auto mixed = facts(
      {{"socket:type2", "1"}, {"socket:type2_combo", "1"}, {"charging_station:output", "150 kW"}});
  EXPECT_TRUE(mixed.is_fast_dc);
  EXPECT_FALSE(mixed.is_fast_ac);
  EXPECT_DOUBLE_EQ(*mixed.power_kw, 150);
  // No socket at all: nothing is known to be fast.
  const auto bare = facts({{"maxpower", "50 kW"}});
  EXPECT_FALSE(bare.is_fast_ac || bare.is_fast_dc);
}

TEST(ChargerFacts, PowerIsTheHighestOfAllFigures) {
  const auto f = facts({{"socket:type2:output", "22 kW"},
                        {"maxpower", "11000 W"},
                        {"socket:chademo:output", "50 kW"}});
  EXPECT_DOUBLE_EQ(*f.power_kw, 50);
  EXPECT_FALSE(facts({{"socket:type2", "1"}}).power_kw.has_value());
}

TEST(ChargerFacts, PlugTypesInFixedOrderWithoutAbsentOrRepeated) {
  EXPECT_EQ(facts({{"socket:type2", "2"}, {"socket:chademo", "1"}, {"socket:type2_combo", "2"}})
                .plug_types,
            "CCS;CHAdeMO;Type2");
  // "no" and "0" say the socket is absent; both CCS keys make one label.
  EXPECT_EQ(facts({{"socket:type2", "no"},
                   {"socket:schuko", "0"},
                   {"socket:type2_combo", "1"},
                   {"socket:tesla_supercharger_ccs", "1"}})
                .plug_types,
            "CCS");
  // Unknown types follow under their own key; sub-keys are no sockets.
  EXPECT_EQ(facts({{"socket:zz_plug", "1"}, {"socket:type1", "1"}, {"socket:type1:voltage", "230"}})
                .plug_types,
            "Type1;zz_plug");
  EXPECT_EQ(facts({{"amenity", "charging_station"}}).plug_types, "");
}

}  // namespace
}  // namespace mirta::osm
