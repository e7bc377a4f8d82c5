// The charging stations nearest a point and those along a route, found through the
// quadtree and exactly those a scan of every station with the same distance functions
// (data/charger_geo.h) would find. Pure functions of read-only data; thread-safe.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "data/charger_box.h"
#include "data/charger_filter.h"
#include "data/charger_quadtree.h"

namespace mirta {

struct StationDistance {
  size_t station;
  // From the point, or off the route.
  double distance_m;
  // Along the route, from its start; 0 for nearest.
  double along_m;
};

// Keeps in `best`, a max-heap by `less` of at most `limit` entries, the `limit` least
// of those offered.
template <class Less>
void keep_least(std::vector<StationDistance>& best, size_t limit, const StationDistance& offered,
                Less less) {
  if (best.size() == limit) {
    if (!less(offered, best.front())) return;
    std::pop_heap(best.begin(), best.end(), less);
    best.pop_back();
  }
  best.push_back(offered);
  std::push_heap(best.begin(), best.end(), less);
}

// Up to `limit` indexed stations passing `filter` within `max_distance_m` of `point`
// (any distance when it is infinite), nearest first, ties in store order. `point`
// must have a latitude within -90..90 and a finite longitude.
std::vector<StationDistance> nearest_stations(std::span<const ChargerPosition> positions,
                                              const ChargerQuadtree& tree,
                                              const ChargerFilter& filter,
                                              const ChargerPosition& point, size_t limit,
                                              double max_distance_m);

// Up to `limit` indexed stations passing `filter` whose distance off the route (the
// least over its legs; the first such leg on a tie) is at most `corridor_m`, ordered by
// distance along the route to that leg's closest point, ties in store order. `route`
// has at least 2 points, each with a latitude within -90..90 and a finite longitude.
std::vector<StationDistance> stations_along_route(std::span<const ChargerPosition> positions,
                                                  const ChargerQuadtree& tree,
                                                  const ChargerFilter& filter,
                                                  std::span<const ChargerPosition> route,
                                                  double corridor_m, size_t limit);

}  // namespace mirta
