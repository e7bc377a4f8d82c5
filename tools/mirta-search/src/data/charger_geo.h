// Sphere geometry of the charging station queries: the great-circle distance (the
// search bias's measure), a lower bound of it over a latitude/longitude rectangle, and
// the distance from a point to a route's segment. Pure; thread-safe.
#pragma once

#include "data/charger_box.h"
#include "data/charger_quadtree.h"

namespace mirta {

// Metres from station `s` to point `p`; NaN when either has a NaN coordinate.
double station_distance_m(const ChargerPosition& s, const ChargerPosition& p);

// At most the distance from `p` to any point of `rect` as station_distance_m measures
// it (a little less, to stay below rounding), for `p` within -90..90 latitude.
double rect_lower_bound_m(const ChargerPosition& p, const LatLonRect& rect);

struct UnitVector {
  double x, y, z;
};
UnitVector unit_vector(const ChargerPosition& p);

inline UnitVector cross(const UnitVector& u, const UnitVector& v) {
  return {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
}
inline double dot(const UnitVector& u, const UnitVector& v) {
  return u.x * v.x + u.y * v.y + u.z * v.z;
}
// Squared straight-line distance between two points in space.
inline double distance2(const UnitVector& u, const UnitVector& v) {
  const UnitVector d{u.x - v.x, u.y - v.y, u.z - v.z};
  return dot(d, d);
}

// One leg of a route: the shorter great-circle arc from `from` to `to`.
struct RouteLeg {
  ChargerPosition from;
  ChargerPosition to;
  UnitVector a;
  UnitVector b;
  // Unit normal of the arc's plane; zero when the ends coincide (or are antipodal).
  UnitVector normal;
  double length_m;
};
RouteLeg make_route_leg(const ChargerPosition& from, const ChargerPosition& to);
// The same, with the ends' unit vectors already at hand (a route's legs share them).
RouteLeg make_route_leg(const ChargerPosition& from, const ChargerPosition& to, const UnitVector& a,
                        const UnitVector& b);

// How far a station lies off a leg and how far along the leg its closest point is.
struct LegDistance {
  double off_m;
  double along_m;
};
// Off the arc when the station's foot on the arc's circle falls within the arc;
// otherwise the nearer end (the start on a tie). NaN for a NaN station.
LegDistance leg_distance(const RouteLeg& leg, const ChargerPosition& s);

}  // namespace mirta
