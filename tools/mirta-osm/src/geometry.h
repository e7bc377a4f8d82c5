// Planar geometry on longitude/latitude for what the import needs: a point inside an
// area, a point along a line, and distances in metres between nearby things. Types
// from Boost.Geometry; pure functions; thread-safe.
#pragma once

#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/multi_polygon.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>
#include <optional>
#include <span>

#include "spill.h"

namespace mirta::osm {

using GeoPoint = boost::geometry::model::d2::point_xy<double>;  // x = longitude, y = latitude
using GeoBox = boost::geometry::model::box<GeoPoint>;
using GeoPolygon = boost::geometry::model::polygon<GeoPoint>;
using GeoMultiPolygon = boost::geometry::model::multi_polygon<GeoPolygon>;

// A point strictly inside the area, also for rings shaped like a U or with holes: the
// middle of the widest span of a horizontal line through the largest outer ring. Nothing
// for an area without a usable ring.
std::optional<LonLat> point_inside(const GeoMultiPolygon& area);

// The point at `fraction` (0..1) of the line's length; the only point of a one-point line.
LonLat point_along(std::span<const LonLat> line, double fraction);

// Approximate great-circle distance for points a few kilometres apart.
double distance_m(LonLat a, LonLat b);

// Shortest distance between two lines; 0 when they touch or cross.
double line_distance_m(std::span<const LonLat> a, std::span<const LonLat> b);

// line_distance_m(a, b) <= max_m, answered at the first pair of points close enough:
// the ways of one street usually meet at their ends, which are tried first.
bool lines_within(std::span<const LonLat> a, std::span<const LonLat> b, double max_m);

// Length of a line in metres.
double line_length_m(std::span<const LonLat> line);

}  // namespace mirta::osm
