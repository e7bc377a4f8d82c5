/*
 * Checks that ChargerGrid::select and ChargerStore::select_in_box return exactly what
 * select_in_box_linear returns, over position sets and boxes made to hit corner cases. stores
 * builds named position sets, bound draws box edges from station coordinates and extreme values,
 * and each test builds a grid from the positions and compares its answers with the linear scan.
 * Other tests pin down zero signs, inclusive edges, NaN and inverted boxes, check that small boxes
 * yield few candidates, and cap memory_bytes at 16 per station.
 */
#include "data/charger_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "data/charger_store.h"

namespace mirta {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<size_t> linear(std::span<const ChargerPosition> positions, const ChargerBox& box,
                           size_t limit) {
  std::vector<size_t> out;
  select_in_box_linear(positions, box, limit, out);
  return out;
}

std::vector<size_t> gridded(const ChargerGrid& grid, std::span<const ChargerPosition> positions,
                            const ChargerBox& box, size_t limit) {
  std::vector<size_t> out;
  grid.select(positions, box, limit, out);
  return out;
}

// Records carry only an id equal to their index and a position, so the store's indices line up one
// for one with positions.
ChargerStore store_of(const std::vector<ChargerPosition>& positions) {
  std::vector<ChargerOverlayRecord> records(positions.size());
  for (size_t i = 0; i < positions.size(); ++i) {
    records[i].id = static_cast<int64_t>(i);
    records[i].lat = positions[i].lat;
    records[i].lon = positions[i].lon;
  }
  return ChargerStore(std::move(records));
}

// Stores of several shapes, each meant to trip a different part of the grid.
std::vector<std::pair<std::string, std::vector<ChargerPosition>>> stores(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<std::pair<std::string, std::vector<ChargerPosition>>> out;
  // Fills n positions by calling make once each and files them under name.
  auto add = [&](std::string name, size_t n, auto make) {
    std::vector<ChargerPosition> p(n);
    for (auto& x : p) x = make();
    out.emplace_back(std::move(name), std::move(p));
  };
  add("uniform world", 5000, [&] {
    return ChargerPosition{u(rng) * 180 - 90, u(rng) * 360 - 180};
  });
  // Dense cities and a few stray stations far away: cells must follow the density.
  add("clustered with outliers", 6000, [&] {
    static const ChargerPosition kCities[] = {{52.5, 13.4}, {48.85, 2.35}, {-33.9, 151.2}};
    const double r = u(rng);
    // One percent of stations are outliers with latitude 1e300 or -95 and longitude -infinity or
    // 400, none of them valid coordinates.
    if (r < 0.01)
      return ChargerPosition{u(rng) < 0.5 ? 1e300 : -95.0, u(rng) < 0.5 ? -kInf : 400.0};
    const ChargerPosition& c = kCities[static_cast<size_t>(r * 3) % 3];
    std::normal_distribution<double> d(0, 0.01);
    return ChargerPosition{c.lat + d(rng), c.lon + d(rng)};
  });
  // Few distinct coordinates: equal values straddle every cut, stations sit on cell
  // edges, and boxes drawn from station coordinates sit on them too.
  add("lattice", 4000, [&] {
    // Whole numbers from -6 to 5 on each axis: 144 distinct points shared by 4000 stations.
    return ChargerPosition{std::floor(u(rng) * 12) - 6, std::floor(u(rng) * 12) - 6};
  });
  add("special values", 3000, [&] {
    static const double kOdd[] = {kNan, kInf, -kInf, 0.0, -0.0, 5e-324, -5e-324, 90, -180, 1e308};
    auto pick = [&] {
      // Six times in ten a value from the ten-entry list, picked by u * 10 (0 to 9, since u < 1);
      // otherwise a value between -2 and 2.
      return u(rng) < 0.6 ? kOdd[static_cast<size_t>(u(rng) * 10)] : u(rng) * 4 - 2;
    };
    return ChargerPosition{pick(), pick()};
  });
  add("one point", 900, [] { return ChargerPosition{1.5, -2.5}; });
  add("sorted diagonal", 3000, [&] {
    // t is static, so it keeps growing across calls and across later calls to stores; each
    // position lies above and east of the one before.
    static double t = 0;
    t += u(rng);
    return ChargerPosition{t / 100, t / 50};
  });
  for (size_t n : {0, 1, 2, 7, 9}) {
    add("tiny " + std::to_string(n), n, [&] {
      // Latitudes 0, 1 or 2 with longitude 1, or NaN one time in five.
      return ChargerPosition{std::floor(u(rng) * 3), u(rng) < 0.2 ? kNan : 1.0};
    });
  }
  return out;
}

// A box bound: mostly a station's own coordinate or a neighbour of it (edges), else
// zeros of either sign, infinities, NaN, values far out of range, or anything.
double bound(std::mt19937_64& rng, std::span<const ChargerPosition> p, bool lat) {
  std::uniform_real_distribution<double> u(0, 1);
  const double r = u(rng);
  // 55% of bounds come from a station: 70% of those are its exact coordinate and 15% each the next
  // double above or below, so edges land on or just beside stations. With no stations this branch
  // is skipped.
  if (!p.empty() && r < 0.55) {
    const ChargerPosition& s = p[static_cast<size_t>(u(rng) * p.size()) % p.size()];
    const double v = lat ? s.lat : s.lon;
    const double k = u(rng);
    return k < 0.7 ? v : std::nextafter(v, k < 0.85 ? kInf : -kInf);
  }
  static const double kOdd[] = {0.0, -0.0, kInf, -kInf, kNan, 1e300, -1e300, 90, -90, 180};
  // Draws in [0.55, 0.7) take an extreme value, the rest a uniform value in -200..200.
  if (r < 0.7) return kOdd[static_cast<size_t>(u(rng) * 10)];
  return u(rng) * 400 - 200;
}

TEST(ChargerGrid, AnswersExactlyAsTheLinearScan) {
  std::mt19937_64 rng(20261216);
  std::uniform_real_distribution<double> u(0, 1);
  // The largest limit exceeds every store's size, so it never cuts.
  const size_t kLimits[] = {1, 2, 5, 37, 800, size_t{std::numeric_limits<int32_t>::max()}};
  for (const auto& [name, positions] : stores(rng)) {
    const ChargerGrid grid(positions);
    const ChargerStore store = store_of(positions);
    for (int i = 0; i < 3000; ++i) {
      ChargerBox box{bound(rng, positions, true), bound(rng, positions, true),
                     bound(rng, positions, false), bound(rng, positions, false)};
      // Mostly proper boxes, some left inverted.
      if (u(rng) < 0.8) {
        if (box.min_lat > box.max_lat) std::swap(box.min_lat, box.max_lat);
        if (box.min_lon > box.max_lon) std::swap(box.min_lon, box.max_lon);
      }
      const size_t limit = kLimits[static_cast<size_t>(u(rng) * std::size(kLimits))];
      const std::vector<size_t> expected = linear(positions, box, limit);
      const auto where = [&] {
        return name + " box lat " + std::to_string(box.min_lat) + ".." +
               std::to_string(box.max_lat) + " lon " + std::to_string(box.min_lon) + ".." +
               std::to_string(box.max_lon) + " limit " + std::to_string(limit);
      };
      ASSERT_EQ(gridded(grid, positions, box, limit), expected) << where();
      ASSERT_EQ(store.select_in_box(box, limit), expected) << where();
      // Every match is among the stations the grid inspects, so candidates can never be below the
      // match count.
      const size_t candidates = grid.candidates(box);
      ASSERT_LE(expected.size(), candidates) << where();
      // With a cap of 50, candidates must still report at least 50, or the full count when that is
      // smaller.
      ASSERT_GE(grid.candidates(box, 50), std::min<size_t>(50, candidates)) << where();
    }
  }
}

TEST(ChargerGrid, ZerosOfEitherSignAndEdgesAreInclusive) {
  // Stations at zero of both signs, at ±1, and with NaN in either coordinate.
  const std::vector<ChargerPosition> p = {{-0.0, 0.0}, {0.0, -0.0}, {1, 1},
                                          {-1, -1},    {kNan, 0},   {0, kNan}};
  const ChargerGrid grid(p);
  const struct {
    ChargerBox box;
    std::vector<size_t> expected;
  } cases[] = {
      {{0.0, 0.0, 0.0, 0.0}, {0, 1}},
      {{-0.0, -0.0, -0.0, -0.0}, {0, 1}},
      {{-0.0, 1, 0.0, 1}, {0, 1, 2}},
      {{-1, -0.0, -1, 0.0}, {0, 1, 3}},
      {{-kInf, kInf, -kInf, kInf}, {0, 1, 2, 3}},
      {{1, -1, -1, 1}, {}},
      {{-1, 1, kNan, 1}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linear(p, c.box, 10), c.expected);
    EXPECT_EQ(gridded(grid, p, c.box, 10), c.expected);
  }
}

// The point of the grid: a small box looks at a handful of cells, even where the
// stations crowd together.
TEST(ChargerGrid, SmallBoxesTouchFewStations) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0, 1);
  std::normal_distribution<double> city(0, 0.05);
  std::vector<ChargerPosition> p(200000);
  for (size_t i = 0; i < p.size(); ++i) {
    // Odd indices spread over 25 by 40 degrees; even ones crowd around one point with a spread of
    // 0.05 degrees.
    p[i] = i % 2 ? ChargerPosition{35 + u(rng) * 25, -10 + u(rng) * 40}
                 : ChargerPosition{52.5 + city(rng), 13.4 + city(rng)};
  }
  const ChargerGrid grid(p);
  const ChargerBox countryside{40.0, 40.2, 0.0, 0.3};
  const ChargerBox city_centre{52.49, 52.51, 13.39, 13.41};
  // About 100000 spread stations times (0.2 / 25) times (0.3 / 40) gives roughly 6 inside this
  // box, so 200 candidates leaves wide room.
  EXPECT_LT(grid.candidates(countryside), 200u);
  // In the crowded centre the grid may inspect up to four times the matches plus 200.
  EXPECT_LT(grid.candidates(city_centre), 4 * linear(p, city_centre, p.size()).size() + 200);
  EXPECT_EQ(gridded(grid, p, city_centre, 800), linear(p, city_centre, 800));
}

TEST(ChargerGrid, HoldsAtMost16BytesPerStation) {
  std::mt19937_64 rng(3);
  for (const auto& [name, positions] : stores(rng)) {
    // The "tiny 0" store must take no bytes at all.
    EXPECT_LE(ChargerGrid(positions).memory_bytes(), 16 * positions.size()) << name;
  }
  for (size_t n : {1, 8, 100, 12345, 300000}) {
    std::vector<ChargerPosition> p(n);
    std::uniform_real_distribution<double> u(-50, 50);
    for (auto& x : p) x = {u(rng), u(rng)};
    EXPECT_LE(ChargerGrid(p).memory_bytes(), 16 * n) << n;
  }
}

}  // namespace
}  // namespace mirta
