/*
 * Planar approximations on longitude and latitude, good over short distances only. Each point is
 * projected to local metres around an origin, with a degree of longitude scaled by the cosine of a
 * latitude. Line distances check for a proper crossing first, then take the nearest
 * vertex-to-segment distance in both directions; lines_within asks the same question but stops at
 * the first close vertex. point_inside scans a horizontal line through the largest outer ring and
 * takes the middle of the widest inside span. point_along walks segment lengths up to a fraction
 * of the total.
 */
#include "geometry.h"

#include <algorithm>
#include <boost/geometry/algorithms/area.hpp>
#include <boost/geometry/algorithms/envelope.hpp>
#include <boost/geometry/strategies/strategies.hpp>
#include <cmath>
#include <vector>

namespace mirta::osm {
namespace {

constexpr double kEarthRadiusM = 6371008.8;
constexpr double kDegToRad = M_PI / 180.0;

// Local metres east and north of `origin`, with the cosine of a latitude near both.
struct Xy {
  double x;
  double y;
};
// At latitude 60 the cosine is 0.5, so 0.01° of longitude becomes about 556 m while 0.01° of
// latitude stays about 1112 m.
Xy to_local(LonLat p, LonLat origin, double cos_lat) {
  return {(p.lon - origin.lon) * kDegToRad * kEarthRadiusM * cos_lat,
          (p.lat - origin.lat) * kDegToRad * kEarthRadiusM};
}
Xy to_local(LonLat p, LonLat origin) {
  return to_local(p, origin, std::cos(origin.lat * kDegToRad));
}

// Squared, so the nearest of many is found without a square root each.
double point_segment_m2(LonLat p, LonLat a, LonLat b, double cos_lat) {
  const Xy q = to_local(p, a, cos_lat);
  const Xy e = to_local(b, a, cos_lat);
  const double len2 = e.x * e.x + e.y * e.y;
  // t is where p projects onto a→b, clamped to the segment. A zero-length segment gives t = 0,
  // which is the distance to a. Example: a = (0,0), b = (10,0) and p = (15,3) in local metres give
  // t = 1.5, clamped to 1, and 25 + 9 = 34.
  double t = len2 > 0 ? (q.x * e.x + q.y * e.y) / len2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  const double dx = q.x - t * e.x;
  const double dy = q.y - t * e.y;
  return dx * dx + dy * dy;
}

// Only the vertices of `from` are measured against the segments of `to`; callers take both
// directions. `from` must not be empty. An empty `to` leaves best2 infinite, and the result is
// INFINITY.
double one_way_distance_m(std::span<const LonLat> from, std::span<const LonLat> to) {
  // Lines a street's gap apart share one scale.
  const double cos_lat = std::cos(from[0].lat * kDegToRad);
  double best2 = INFINITY;
  for (const LonLat& p : from) {
    // A one-point `to` has no segment, so the plain point distance is used.
    if (to.size() == 1) {
      const Xy d = to_local(to[0], p);
      best2 = std::min(best2, d.x * d.x + d.y * d.y);
      continue;
    }
    for (size_t i = 0; i + 1 < to.size(); ++i)
      best2 = std::min(best2, point_segment_m2(p, to[i], to[i + 1], cos_lat));
  }
  return std::sqrt(best2);
}

// Whether a point of `from` lies within `max_m` of `to`, trying the ends of `from` first.
bool one_way_within(std::span<const LonLat> from, std::span<const LonLat> to, double max_m) {
  const double cos_lat = std::cos(from[0].lat * kDegToRad);
  // Only a candidate under this bound pays for the root that decides exactly as
  // one_way_distance_m would.
  const double loose2 = max_m * max_m * (1 + 1e-9);
  auto near = [&](const LonLat& p) {
    double d2 = INFINITY;
    if (to.size() == 1) {
      const Xy d = to_local(to[0], p);
      d2 = d.x * d.x + d.y * d.y;
    } else {
      for (size_t i = 0; i + 1 < to.size(); ++i)
        d2 = std::min(d2, point_segment_m2(p, to[i], to[i + 1], cos_lat));
    }
    return d2 <= loose2 && std::sqrt(d2) <= max_m;
  };
  // A one-point `from` is tested twice here, which is harmless; the loop below covers only the
  // interior vertices.
  if (near(from.front()) || near(from.back())) return true;
  for (size_t i = 1; i + 1 < from.size(); ++i) {
    if (near(from[i])) return true;
  }
  return false;
}

// Positive when b lies to the left of the direction o→a.
double cross(Xy o, Xy a, Xy b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// True when segment a0-a1 properly crosses b0-b1 (touching at vertices is found by the
// vertex distances).
bool segments_cross(LonLat a0, LonLat a1, LonLat b0, LonLat b1, double cos_lat) {
  // The endpoints of b are tested against the side of line a (d1, d2), and the endpoints of a
  // against line b (d3, d4). Any zero, meaning collinear or touching, gives false. Example: a from
  // (0,0) to (2,0), b from (1,-1) to (1,1): d1 = -2, d2 = 2, d3 = 2, d4 = -2, so they cross.
  const Xy p = {0, 0};
  const Xy q = to_local(a1, a0, cos_lat);
  const Xy r = to_local(b0, a0, cos_lat);
  const Xy s = to_local(b1, a0, cos_lat);
  const double d1 = cross(p, q, r);
  const double d2 = cross(p, q, s);
  const double d3 = cross(r, s, p);
  const double d4 = cross(r, s, q);
  return ((d1 > 0) != (d2 > 0)) && d1 != 0 && d2 != 0 && ((d3 > 0) != (d4 > 0)) && d3 != 0 &&
         d4 != 0;
}

// Tests every pair of segments, so the cost is the product of the two segment counts. `a` must not
// be empty.
bool lines_cross(std::span<const LonLat> a, std::span<const LonLat> b) {
  const double cos_lat = std::cos(a[0].lat * kDegToRad);
  for (size_t i = 0; i + 1 < a.size(); ++i) {
    for (size_t j = 0; j + 1 < b.size(); ++j) {
      if (segments_cross(a[i], a[i + 1], b[j], b[j + 1], cos_lat)) return true;
    }
  }
  return false;
}

// A horizontal edge lying on y is skipped, and the division never sees equal y values. Example: a
// = (0,0), b = (4,2), y = 1 gives x = 2.
void add_crossings(const GeoPolygon::ring_type& ring, double y, std::vector<double>& xs) {
  for (size_t i = 0; i + 1 < ring.size(); ++i) {
    const GeoPoint& a = ring[i];
    const GeoPoint& b = ring[i + 1];
    // Half-open on y so a vertex on the line counts once.
    if ((a.y() <= y) == (b.y() <= y)) continue;
    xs.push_back(a.x() + (y - a.y()) * (b.x() - a.x()) / (b.y() - a.y()));
  }
}

}  // namespace

// Rings under four points cannot close a triangle and are ignored. Area here is in square degrees.
// After sorting, the crossings pair up as inside spans (0,1), (2,3) and so on, by the even-odd
// rule. For a U spanning x 0..10 with a gap from 3 to 7, the crossings 0, 3, 7, 10 give two spans
// of width 3. The strict comparison keeps the first, so x = 1.5.
std::optional<LonLat> point_inside(const GeoMultiPolygon& area) {
  const GeoPolygon* largest = nullptr;
  double largest_area = -1;
  for (const GeoPolygon& polygon : area) {
    const double a = std::abs(boost::geometry::area(polygon.outer()));
    if (polygon.outer().size() >= 4 && a > largest_area) {
      largest = &polygon;
      largest_area = a;
    }
  }
  if (largest == nullptr) return std::nullopt;
  GeoBox box;
  boost::geometry::envelope(largest->outer(), box);
  const double y = (box.min_corner().y() + box.max_corner().y()) / 2;
  std::vector<double> xs;
  add_crossings(largest->outer(), y, xs);
  for (const auto& inner : largest->inners()) add_crossings(inner, y, xs);
  std::sort(xs.begin(), xs.end());
  double best_width = -1;
  double best_x = largest->outer()[0].x();
  for (size_t i = 0; i + 1 < xs.size(); i += 2) {
    if (xs[i + 1] - xs[i] > best_width) {
      best_width = xs[i + 1] - xs[i];
      best_x = (xs[i] + xs[i + 1]) / 2;
    }
  }
  // With fewer than two crossings there is no span, so the first vertex of the ring is used.
  if (best_width < 0) return LonLat{largest->outer()[0].x(), largest->outer()[0].y()};
  return LonLat{best_x, y};
}

// Example: segments of 100 m and 300 m with fraction 0.5 give target 200. The second segment is
// reached with walked = 100, so t = 1/3. Zero-length steps are passed over. Rounding that never
// reaches the target ends at the last point.
LonLat point_along(std::span<const LonLat> line, double fraction) {
  if (line.size() == 1) return line[0];
  const double target = line_length_m(line) * std::clamp(fraction, 0.0, 1.0);
  const double cos_lat = std::cos(line[0].lat * kDegToRad);
  double walked = 0;
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    const Xy d = to_local(line[i + 1], line[i], cos_lat);
    const double step = std::hypot(d.x, d.y);
    if (walked + step >= target && step > 0) {
      const double t = (target - walked) / step;
      return {line[i].lon + t * (line[i + 1].lon - line[i].lon),
              line[i].lat + t * (line[i + 1].lat - line[i].lat)};
    }
    walked += step;
  }
  return line.back();
}

double distance_m(LonLat a, LonLat b) {
  const Xy d = to_local(b, a);
  return std::hypot(d.x, d.y);
}

// Checking vertex distances alone would miss segments crossing in their middles, as in an X with
// distant ends.
double line_distance_m(std::span<const LonLat> a, std::span<const LonLat> b) {
  if (a.empty() || b.empty()) return INFINITY;
  if (lines_cross(a, b)) return 0;
  return std::min(one_way_distance_m(a, b), one_way_distance_m(b, a));
}

bool lines_within(std::span<const LonLat> a, std::span<const LonLat> b, double max_m) {
  if (a.empty() || b.empty()) return false;
  if (one_way_within(a, b, max_m) || one_way_within(b, a, max_m)) return true;
  // The crossing check runs last because it costs the most. It is needed only when no vertex is
  // close enough.
  return max_m >= 0 && lines_cross(a, b);
}

// One scale, taken from the first point, serves every segment.
double line_length_m(std::span<const LonLat> line) {
  if (line.empty()) return 0;
  const double cos_lat = std::cos(line[0].lat * kDegToRad);
  double length = 0;
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    const Xy d = to_local(line[i + 1], line[i], cos_lat);
    length += std::hypot(d.x, d.y);
  }
  return length;
}

}  // namespace mirta::osm
