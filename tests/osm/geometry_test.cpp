#include "geometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace mirta::osm {
namespace {

TEST(PointInside, AvoidsHolesAndConcaveNotches) {
  // A square with a square hole in the middle: the centre is in the hole.
  GeoMultiPolygon area;
  area.resize(1);
  area[0].outer() = {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}};
  area[0].inners().push_back({{4, 4}, {6, 4}, {6, 6}, {4, 6}, {4, 4}});
  const auto p = point_inside(area);
  ASSERT_TRUE(p.has_value());
  EXPECT_FALSE(p->lon > 4 && p->lon < 6 && p->lat > 4 && p->lat < 6);
  EXPECT_TRUE(p->lon > 0 && p->lon < 10 && p->lat > 0 && p->lat < 10);
  // A U open to the top: the centre of its box is outside it.
  GeoMultiPolygon u;
  u.resize(1);
  u[0].outer() = {{0, 0}, {0, 10}, {3, 10}, {3, 3}, {7, 3}, {7, 10}, {10, 10}, {10, 0}, {0, 0}};
  const auto q = point_inside(u);
  ASSERT_TRUE(q.has_value());
  EXPECT_FALSE(q->lon > 3 && q->lon < 7 && q->lat > 3);
  EXPECT_FALSE(point_inside(GeoMultiPolygon{}).has_value());
}

TEST(Distances, MetresOnTheGround) {
  // 0.001 degree of latitude is about 111 m everywhere.
  EXPECT_NEAR(distance_m({11.0, 48.0}, {11.0, 48.001}), 111.2, 0.5);
  const std::vector<LonLat> a = {{11.0, 48.0}, {11.01, 48.0}};
  const std::vector<LonLat> crossing = {{11.005, 47.999}, {11.005, 48.001}};
  const std::vector<LonLat> above = {{11.0, 48.001}, {11.01, 48.001}};
  EXPECT_LT(line_distance_m(a, crossing), 1e-6);
  EXPECT_NEAR(line_distance_m(a, above), 111.2, 0.5);
  // lines_within answers what comparing line_distance_m would, crossings and single
  // points included, at and around the distance itself.
  const std::vector<LonLat> point = {{11.005, 48.0005}};
  const std::vector<LonLat> zigzag = {{11.02, 48.0}, {11.0105, 48.0003}, {11.03, 48.0006}};
  const std::vector<std::vector<LonLat>> lines = {a, crossing, above, point, zigzag};
  for (const auto& x : lines) {
    for (const auto& y : lines) {
      const double d = line_distance_m(x, y);
      for (double gap : {0.0, d * 0.999, d, d * 1.001, 1000.0})
        EXPECT_EQ(lines_within(x, y, gap), d <= gap) << d << " " << gap;
    }
  }
  // Halfway along by length, not by vertex count.
  const std::vector<LonLat> bent = {{11.0, 48.0}, {11.0, 48.0001}, {11.0, 48.0101}};
  EXPECT_NEAR(point_along(bent, 0.5).lat, 48.00505, 1e-6);
}

}  // namespace
}  // namespace mirta::osm
