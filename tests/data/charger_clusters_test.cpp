/*
 * Checks the cluster query against sums built straight from the records, and checks that each
 * tile's bounds hold the positions that map to it. brute_clusters keeps the on-map records that
 * pass the reference filter, buckets them by tile at the range's level, and gives each tile a
 * count, mean position, highest power and first record index. The first test runs random filters
 * and tile ranges over 20000 random records and compares the two answers cluster by cluster, in
 * the same order. The second test feeds edge positions to tile_of and bounds.
 */
#include "data/charger_clusters.h"

#include <gtest/gtest.h>

#include <map>

#include "charger_reference.h"
#include "data/charger_store.h"
#include "random_chargers.h"

namespace mirta {
namespace {

// The clusters of a range of cells summed straight from the records, in store order.
std::vector<ChargerCluster> brute_clusters(const std::vector<ChargerOverlayRecord>& records,
                                           const ChargerFilterSpec& wanted,
                                           const TileRange& cells) {
  // Running totals for one tile. max_power starts at -INFINITY so that a tile whose records all
  // lack a power can be told apart and reported as 0.
  struct Sum {
    uint64_t count = 0;
    double lat = 0, lon = 0;
    double max_power = -INFINITY;
    size_t station = 0;
  };
  // Keys are (y, x) pairs, so iterating the map walks rows by ascending y and, within a row,
  // ascending x; the query must return clusters in that order.
  std::map<std::pair<uint32_t, uint32_t>, Sum> sums;  // by (y, x): the answer's order
  for (size_t i = 0; i < records.size(); ++i) {
    const ChargerOverlayRecord& r = records[i];
    if (!test::on_map(r) || !test::reference_passes(r, wanted)) continue;
    const ChargerQuadtree::Tile t = ChargerQuadtree::tile_of({r.lat, r.lon}, cells.level);
    // The range is inclusive at both ends on each axis; tiles outside it are skipped.
    if (t.x < cells.x0 || t.x > cells.x1 || t.y < cells.y0 || t.y > cells.y1) continue;
    Sum& s = sums[{t.y, t.x}];
    // The test is true only for the tile's first record, and records are scanned in index order,
    // so station holds the lowest index in the tile.
    if (s.count++ == 0) s.station = i;
    s.lat += r.lat;
    s.lon += r.lon;
    // A record without a power leaves the maximum alone; a power of 0 counts as a real value.
    if (r.power_kw) s.max_power = std::max(s.max_power, static_cast<double>(*r.power_kw));
  }
  std::vector<ChargerCluster> out;
  for (const auto& [yx, s] : sums) {
    // The tile is built as {level, x, y}, so x comes from the key's second element. count is never
    // 0 here, because a map entry exists only once a record was added to it.
    out.push_back({.tile = {cells.level, yx.second, yx.first},
                   .count = s.count,
                   .latitude = s.lat / s.count,
                   .longitude = s.lon / s.count,
                   .max_power_kw = s.max_power == -INFINITY ? 0 : s.max_power,
                   .station = s.station});
  }
  return out;
}

TEST(ChargerClusters, MatchBruteForceAtEveryLevel) {
  test::ChargerRandom rnd(51);
  const std::vector<ChargerOverlayRecord> records = rnd.records(20000);
  const ChargerStore store(records);
  // Requires that the store built more than two precomputed levels and power levels for this data,
  // so the random levels below reach into them.
  ASSERT_GT(store.clusters().precomputed_levels(), 2);
  ASSERT_GT(store.clusters().power_levels(), 2);
  test::SpecStorage storage;
  for (int round = 0; round < 300; ++round) {
    // Half the rounds only the fast flags and a minimum power, which the precomputed
    // counts answer: a power the stations have, one between, one below all.
    ChargerFilterSpec wanted = test::random_spec(rnd, storage);
    if (rnd.one_in(2)) {
      // Choices are 0 (two of the five slots), a multiple of 10 that some stations may have, any
      // value up to 400, and -5, which is below every power. The rebuilt spec keeps only the fast
      // flags, dropping plug and operator filters.
      const double powers[] = {0, 0, 10.0 * static_cast<double>(rnd.below(40)), rnd.uniform(0, 400),
                               -5};
      wanted = {.min_power_kw = powers[rnd.below(5)],
                .fast_dc_only = wanted.fast_dc_only,
                .fast_ac_only = wanted.fast_ac_only};
    }
    const ChargerFilter filter(store.attributes(), wanted);
    const int level = 2 + static_cast<int>(rnd.below(14));
    const auto [lat, lon] = rnd.position();
    const ChargerQuadtree::Tile a = ChargerQuadtree::tile_of({lat, lon}, level);
    const uint32_t span = static_cast<uint32_t>(1 + rnd.below(16));
    // The largest tile coordinate at this level: level 3 gives 7.
    const uint32_t last = (uint32_t{1} << level) - 1;
    // Clamping keeps the range on the grid. At level 3 with a.x = 6 and span 4, x1 = min(7, 10) =
    // 7.
    const TileRange cells{level, a.x, std::min(last, a.x + span), a.y, std::min(last, a.y + span)};
    std::vector<ChargerCluster> got;
    store.clusters().clusters(store.positions(), store.quadtree(), store.attributes(), filter,
                              cells, got);
    const std::vector<ChargerCluster> want = brute_clusters(records, wanted, cells);
    ASSERT_EQ(got.size(), want.size()) << "round " << round << " level " << level;
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE("round " + std::to_string(round) + " cluster " + std::to_string(i));
      ASSERT_EQ(got[i].tile.x, want[i].tile.x);
      ASSERT_EQ(got[i].tile.y, want[i].tile.y);
      ASSERT_EQ(got[i].count, want[i].count);
      // Compared exactly: both sides take the maximum of the same float powers widened to double.
      ASSERT_EQ(got[i].max_power_kw, want[i].max_power_kw);
      // The representative station is checked only for single-record clusters, where it must be
      // that record's index.
      if (got[i].count == 1) {
        ASSERT_EQ(got[i].station, want[i].station);
      }
      // Sums are added in another order: equal up to rounding.
      ASSERT_NEAR(got[i].latitude, want[i].latitude, 1e-9);
      ASSERT_NEAR(got[i].longitude, want[i].longitude, 1e-9);
    }
  }
}

// Each position must fall inside the inclusive bounds of its own tile at every tested level,
// including inputs past the poles, the Mercator limit and ±180 degrees of longitude.
TEST(ChargerClusters, TilesHoldTheirStations) {
  // Edges of the map: poles, the Mercator limit, the antimeridian and beyond it.
  const ChargerPosition positions[] = {{90, 0},     {-90, 0}, {85.0511, 180}, {-85.06, -180},
                                       {0, 179.99}, {0, 360}, {0, -500},      {52.5, 13.4}};
  for (const ChargerPosition& p : positions) {
    for (int level : {0, 1, 5, 12, ChargerQuadtree::kLevels}) {
      const LatLonRect r = ChargerQuadtree::bounds(ChargerQuadtree::tile_of(p, level));
      EXPECT_TRUE(p.lat >= r.south && p.lat <= r.north && p.lon >= r.west && p.lon <= r.east)
          << p.lat << "," << p.lon << " level " << level;
    }
  }
}

}  // namespace
}  // namespace mirta
