/*
 * Geometry for station searches: great-circle distance between positions, a lower bound on the
 * distance from a point to a lat/lon rectangle, and the distance from a station to a route leg.
 * make_route_leg prepares a leg once, storing the endpoint unit vectors and the unit normal of
 * their great-circle plane. leg_distance projects a station onto that plane. When the foot falls
 * outside the arc, or the leg has no normal, it uses the nearer endpoint instead.
 */
#include "data/charger_geo.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core_search/great_circle.h"

namespace mirta {
namespace {

using core_search::kDegToRad;
using core_search::kEarthRadiusM;

double norm(const UnitVector& u) { return std::sqrt(dot(u, u)); }

// Smallest longitude difference in degrees from `lon` to the interval west..east,
// going either way round.
double lon_gap_deg(double lon, double west, double east) {
  // A span of 360 degrees or more, or a NaN bound, covers every longitude.
  if (!(east - west < 360)) return 0;
  // Example: lon 170, west -170, east -160 gives t = 340 and width 10. The gap is min(330, 20) =
  // 20, eastward across the antimeridian.
  double t = std::fmod(lon - west, 360.0);
  if (t < 0) t += 360;
  const double width = east - west;
  return t <= width ? 0 : std::min(t - width, 360 - t);
}

}  // namespace

double station_distance_m(const ChargerPosition& s, const ChargerPosition& p) {
  return core_search::great_circle_m(s.lat, s.lon, p.lat, p.lon);
}

double rect_lower_bound_m(const ChargerPosition& p, const LatLonRect& rect) {
  // The central angle is at least the latitude difference...
  const double lat_gap =
      p.lat < rect.south ? rect.south - p.lat : (p.lat > rect.north ? p.lat - rect.north : 0);
  // ...and at least the distance to the meridian of the nearest longitude, whose circle
  // lies asin(cos(lat) sin(gap)) away; past 90 degrees of longitude, a pole is nearer.
  const double gap = lon_gap_deg(p.lon, rect.west, rect.east) * kDegToRad;
  const double phi = p.lat * kDegToRad;
  double lon_angle = 0;
  if (gap > 0) {
    // The min guards against rounding past 1. Past 90 degrees, the gap bound is the angle to the
    // nearer pole, 90 degrees minus the absolute latitude.
    lon_angle = gap <= std::numbers::pi / 2
                    ? std::asin(std::min(1.0, std::cos(phi) * std::sin(gap)))
                    : std::numbers::pi / 2 - std::abs(phi);
  }
  const double angle = std::max(lat_gap * kDegToRad, lon_angle);
  // The bound is scaled down slightly and lowered by a millimetre to leave slack for rounding
  // against the computed great-circle distance, then kept at or above 0.
  return std::max(0.0, angle * kEarthRadiusM * (1 - 1e-9) - 1e-3);
}

UnitVector unit_vector(const ChargerPosition& p) {
  const double phi = p.lat * kDegToRad, lambda = p.lon * kDegToRad;
  return {std::cos(phi) * std::cos(lambda), std::cos(phi) * std::sin(lambda), std::sin(phi)};
}

RouteLeg make_route_leg(const ChargerPosition& from, const ChargerPosition& to) {
  return make_route_leg(from, to, unit_vector(from), unit_vector(to));
}

RouteLeg make_route_leg(const ChargerPosition& from, const ChargerPosition& to, const UnitVector& a,
                        const UnitVector& b) {
  RouteLeg leg{from, to, a, b, {0, 0, 0}, 0};
  leg.length_m = station_distance_m(from, to);
  const UnitVector n = cross(leg.a, leg.b);
  const double length = norm(n);
  // Equal or antipodal endpoints leave the normal zero, which sends leg_distance to the endpoint
  // fallback.
  if (length > 1e-12) leg.normal = {n.x / length, n.y / length, n.z / length};
  return leg;
}

LegDistance leg_distance(const RouteLeg& leg, const ChargerPosition& s) {
  const UnitVector& n = leg.normal;
  if (n.x != 0 || n.y != 0 || n.z != 0) {
    const UnitVector p = unit_vector(s);
    const double off = dot(p, n);
    const UnitVector foot{p.x - off * n.x, p.y - off * n.y, p.z - off * n.z};
    // The foot lies on the arc from a to b when both cross products point along the normal.
    if (dot(cross(leg.a, foot), n) >= 0 && dot(cross(foot, leg.b), n) >= 0) {
      // atan2 of sine and cosine keeps the angle along the leg accurate near 0 and near 180
      // degrees.
      const double along = std::atan2(norm(cross(leg.a, foot)), dot(leg.a, foot));
      return {std::asin(std::min(1.0, std::abs(off))) * kEarthRadiusM, along * kEarthRadiusM};
    }
  }
  const double to_start = station_distance_m(s, leg.from);
  const double to_end = station_distance_m(s, leg.to);
  // A NaN position returns NaN for both values rather than picking an endpoint.
  if (std::isnan(to_start) || std::isnan(to_end)) return {NAN, NAN};
  // The along value is 0 at the start endpoint and the leg's length at the end.
  return to_start <= to_end ? LegDistance{to_start, 0} : LegDistance{to_end, leg.length_m};
}

}  // namespace mirta
