/*
 * Checks nearest_stations and stations_along_route against brute-force answers over filtered
 * random records, and checks leg_distance on one leg along the equator. brute_nearest measures
 * every passing on-map record to the point, sorts by distance then index and keeps the first
 * limit. brute_route splits the route into legs with running start offsets, takes for each station
 * the leg it lies closest to, keeps those inside the corridor and sorts by distance along the
 * route, then index. same compares results field by field with exact equality.
 */
#include "data/charger_nearby.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "charger_reference.h"
#include "data/charger_geo.h"
#include "data/charger_store.h"
#include "random_chargers.h"

namespace mirta {
namespace {

bool same(const std::vector<StationDistance>& a, const std::vector<StationDistance>& b) {
  // Doubles are compared exactly, so the query must reach the same distances as the brute force
  // through the same functions.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].station != b[i].station || a[i].distance_m != b[i].distance_m ||
        a[i].along_m != b[i].along_m) {
      return false;
    }
  }
  return true;
}

std::string show(const std::vector<StationDistance>& v) {
  std::string out;
  for (const auto& d : v) {
    out += std::to_string(d.station) + "@" + std::to_string(d.distance_m) + "/" +
           std::to_string(d.along_m) + " ";
  }
  return out;
}

std::vector<StationDistance> brute_nearest(const std::vector<ChargerOverlayRecord>& records,
                                           const ChargerFilterSpec& wanted,
                                           const ChargerPosition& point, size_t limit,
                                           double max_distance) {
  std::vector<StationDistance> all;
  for (size_t i = 0; i < records.size(); ++i) {
    if (!test::on_map(records[i]) || !test::reference_passes(records[i], wanted)) continue;
    const double d = station_distance_m({records[i].lat, records[i].lon}, point);
    // The distance limit is inclusive; along_m is 0 for a point query.
    if (d <= max_distance) all.push_back({i, d, 0});
  }
  // Ties in distance, such as duplicate stations or a point placed on a station, go to the lower
  // index.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return a.distance_m != b.distance_m ? a.distance_m < b.distance_m : a.station < b.station;
  });
  if (all.size() > limit) all.resize(limit);
  return all;
}

TEST(ChargerNearby, NearestMatchesBruteForce) {
  test::ChargerRandom rnd(41);
  const std::vector<ChargerOverlayRecord> records = rnd.records(4000);
  const ChargerStore store(records);
  test::SpecStorage storage;
  for (int round = 0; round < 400; ++round) {
    const ChargerFilterSpec wanted = test::random_spec(rnd, storage);
    const ChargerFilter filter(store.attributes(), wanted);
    // Points on stations (ties at distance 0), near poles and the antimeridian, anywhere.
    ChargerPosition point;
    if (rnd.one_in(4)) {
      const auto& r = records[rnd.below(records.size())];
      // Off-map records and longitudes past ±180 fall back to the corner point (90, 180).
      point = test::on_map(r) && std::abs(r.lon) <= 180 ? ChargerPosition{r.lat, r.lon}
                                                        : ChargerPosition{90, 180};
    } else {
      const auto [lat, lon] = rnd.position();
      point = {lat, lon};
    }
    // Mostly small limits, with larger ones one round in three.
    const size_t limit = 1 + rnd.below(rnd.one_in(3) ? 100 : 12);
    // Half the rounds have no distance cap.
    const double max_distance = rnd.one_in(2) ? INFINITY : rnd.uniform(0, 3e6);
    const auto want = brute_nearest(records, wanted, point, limit, max_distance);
    const auto got =
        nearest_stations(store.positions(), store.quadtree(), filter, point, limit, max_distance);
    ASSERT_TRUE(same(got, want)) << "round " << round << "\ngot  " << show(got) << "\nwant "
                                 << show(want);
  }
}

std::vector<StationDistance> brute_route(const std::vector<ChargerOverlayRecord>& records,
                                         const ChargerFilterSpec& wanted,
                                         const std::vector<ChargerPosition>& route, double corridor,
                                         size_t limit) {
  std::vector<RouteLeg> legs;
  std::vector<double> start;
  double along = 0;
  // Leg l starts at start[l], the summed length of the legs before it, so a station's distance
  // along the route is start[l] plus its distance along leg l. A one-point route has no legs, and
  // its stations keep an infinite distance.
  for (size_t i = 0; i + 1 < route.size(); ++i) {
    legs.push_back(make_route_leg(route[i], route[i + 1]));
    start.push_back(along);
    along += legs.back().length_m;
  }
  std::vector<StationDistance> all;
  for (size_t i = 0; i < records.size(); ++i) {
    if (!test::on_map(records[i]) || !test::reference_passes(records[i], wanted)) continue;
    double best = INFINITY, best_along = 0;
    for (size_t l = 0; l < legs.size(); ++l) {
      const LegDistance d = leg_distance(legs[l], {records[i].lat, records[i].lon});
      // The strict comparison keeps the earliest leg when two legs are equally close.
      if (d.off_m < best) {
        best = d.off_m;
        best_along = start[l] + d.along_m;
      }
    }
    // The corridor edge is inclusive.
    if (best <= corridor) all.push_back({i, best, best_along});
  }
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return a.along_m != b.along_m ? a.along_m < b.along_m : a.station < b.station;
  });
  if (all.size() > limit) all.resize(limit);
  return all;
}

// A random walk of `points` more points from `start`, repeating a point now and then,
// wrapped at the antimeridian. With `turn_back` it then returns beside its own outward
// path, so that stations near the start lie closest to legs near the end.
std::vector<ChargerPosition> random_walk(test::ChargerRandom& rnd, ChargerPosition start,
                                         double step, size_t points, bool turn_back) {
  // The route's first longitude is clamped to ±180.
  std::vector<ChargerPosition> route{{start.lat, std::clamp(start.lon, -180.0, 180.0)}};
  for (size_t n = points; n > 0; --n) {
    ChargerPosition next = route.back();
    // One step in ten repeats the previous point, giving a zero-length leg.
    if (!rnd.one_in(10)) {
      next.lat = std::clamp(next.lat + rnd.uniform(-step, step), -90.0, 90.0);
      next.lon += rnd.uniform(-step, step);
      // A longitude pushed past ±180 is wrapped by 360 degrees.
      if (next.lon > 180) next.lon -= 360;
      if (next.lon < -180) next.lon += 360;
    }
    route.push_back(next);
  }
  if (turn_back) {
    const double shift = rnd.uniform(-2 * step, 2 * step);
    // Walks the route backwards from its last point, adding each point again with its latitude
    // moved by the same shift, so the way back runs beside the way out.
    for (size_t i = route.size(); i-- > 0;) {
      route.push_back({std::clamp(route[i].lat + shift, -90.0, 90.0), route[i].lon});
    }
  }
  return route;
}

void expect_route_matches(const ChargerStore& store,
                          const std::vector<ChargerOverlayRecord>& records,
                          const ChargerFilterSpec& wanted,
                          const std::vector<ChargerPosition>& route, double corridor,
                          size_t limit) {
  const ChargerFilter filter(store.attributes(), wanted);
  const auto want = brute_route(records, wanted, route, corridor, limit);
  const auto got =
      stations_along_route(store.positions(), store.quadtree(), filter, route, corridor, limit);
  ASSERT_TRUE(same(got, want)) << route.size() << " points, corridor " << corridor << ", limit "
                               << limit << "\ngot  " << show(got) << "\nwant " << show(want);
}

TEST(ChargerNearby, AlongRouteMatchesBruteForce) {
  test::ChargerRandom rnd(43);
  const std::vector<ChargerOverlayRecord> records = rnd.records(4000);
  const ChargerStore store(records);
  test::SpecStorage storage;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const ChargerFilterSpec wanted = test::random_spec(rnd, storage);
    // Short steps through crowded places, long ones across the antimeridian or over a pole.
    const auto [lat, lon] = rnd.position();
    // Steps of 3 degrees one round in three, else 0.05 degrees.
    const double step = rnd.one_in(3) ? 3 : 0.05;
    const auto route = random_walk(rnd, {lat, lon}, step, 1 + rnd.below(40), false);
    // Corridor between 1 and 50000 metres.
    const double corridor = rnd.uniform(1, 50000);
    const size_t limit = 1 + rnd.below(rnd.one_in(2) ? 1000 : 10);
    expect_route_matches(store, records, wanted, route, corridor, limit);
  }
}

// Routes of many legs through a crowded place with small limits: the query takes the
// route a stretch at a time and stops early, which must not change the answer.
TEST(ChargerNearby, LongRoutesMatchBruteForceWhenStoppingEarly) {
  test::ChargerRandom rnd(47);
  std::vector<ChargerOverlayRecord> records = rnd.records(2000);
  // Nine records in ten are moved into a one-degree square, leaving the rest where they were
  // drawn.
  for (ChargerOverlayRecord& r : records) {
    if (rnd.one_in(10)) continue;
    r.lat = 52.5 + rnd.uniform(-0.5, 0.5);
    r.lon = 13.4 + rnd.uniform(-0.5, 0.5);
  }
  const ChargerStore store(records);
  test::SpecStorage storage;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ChargerFilterSpec wanted;
    // Two rounds in three use no filter, so it is the limit that cuts the answer short.
    if (rnd.one_in(3)) wanted = test::random_spec(rnd, storage);
    const ChargerPosition start{52.5 + rnd.uniform(-0.3, 0.3), 13.4 + rnd.uniform(-0.3, 0.3)};
    const auto route = random_walk(rnd, start, 0.005, 70 + rnd.below(250), rnd.one_in(2));
    expect_route_matches(store, records, wanted, route, rnd.uniform(50, 5000), 1 + rnd.below(30));
  }
}

TEST(ChargerNearby, DistancesAlongAndOffAStraightLeg) {
  // Along the equator from 0 to 1 degree east: a station 0.5 degrees along and
  // 0.1 north is off by 0.1 degree of arc and along by 0.5.
  const RouteLeg leg = make_route_leg({0, 0}, {0, 1});
  // Metres per degree of arc on a sphere of radius 6371000 m (the factor is pi / 180).
  const double degree = 6371000 * 0.017453292519943295;
  const struct {
    ChargerPosition station;
    double off, along;
  } cases[] = {
      {{0.1, 0.5}, 0.1 * degree, 0.5 * degree},
      {{-0.2, 0.25}, 0.2 * degree, 0.25 * degree},
      {{0, -1}, 1 * degree, 0},          // before the start: its distance to the start
      {{0, 3}, 2 * degree, 1 * degree},  // past the end
  };
  for (const auto& c : cases) {
    const LegDistance d = leg_distance(leg, c.station);
    EXPECT_NEAR(d.off_m, c.off, 1e-3) << c.station.lat << "," << c.station.lon;
    EXPECT_NEAR(d.along_m, c.along, 1e-3) << c.station.lat << "," << c.station.lon;
  }
  // A NaN coordinate gives a NaN distance off the leg.
  EXPECT_TRUE(std::isnan(leg_distance(leg, {NAN, 0}).off_m));
}

}  // namespace
}  // namespace mirta
