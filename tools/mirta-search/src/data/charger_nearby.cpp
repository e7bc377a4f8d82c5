/*
 * Finds the nearest stations by a best-first walk of the quadtree. Nodes wait in a min-queue keyed
 * by a lower bound of their distance from the point. The walk stops once the smallest pending
 * bound exceeds the current reach. Small nodes are scanned exactly, and each passing station is
 * offered to a bounded max-heap through keep_least.
 */
#include "data/charger_nearby.h"

#include <algorithm>
#include <cmath>
#include <queue>

#include "data/charger_geo.h"

namespace mirta {
namespace {

// Compares distance first and then store index, so stations at equal distance keep store order.
bool nearer(const StationDistance& a, const StationDistance& b) {
  if (a.distance_m != b.distance_m) return a.distance_m < b.distance_m;
  return a.station < b.station;
}

}  // namespace

std::vector<StationDistance> nearest_stations(std::span<const ChargerPosition> positions,
                                              const ChargerQuadtree& tree,
                                              const ChargerFilter& filter,
                                              const ChargerPosition& point, size_t limit,
                                              double max_distance_m) {
  std::vector<StationDistance> best;  // a max-heap by `nearer`, at most `limit`
  if (limit == 0) return best;
  struct Pending {
    double bound;
    ChargerQuadtree::Node node;
    bool operator>(const Pending& o) const { return bound > o.bound; }
  };
  std::priority_queue<Pending, std::vector<Pending>, std::greater<>> queue;
  queue.push({0, tree.root()});
  const auto ids = tree.ids();
  ChargerQuadtree::Node children[4];
  // The farthest distance still worth a look.
  auto reach = [&] { return best.size() < limit ? max_distance_m : best.front().distance_m; };
  // The queue's top has the least bound of all pending nodes, so once it is past reach, no
  // remaining node can hold a nearer station.
  while (!queue.empty() && queue.top().bound <= reach()) {
    const ChargerQuadtree::Node node = queue.top().node;
    queue.pop();
    // Nodes of at most kLeafStations stations, and deepest tiles (which have no children), are
    // scanned directly. A count of 0 marks such a leaf.
    const size_t count =
        node.end - node.begin <= ChargerQuadtree::kLeafStations ? 0 : tree.children(node, children);
    for (size_t c = 0; c < count; ++c) {
      const double bound = rect_lower_bound_m(point, ChargerQuadtree::bounds(children[c].tile));
      // Reach never grows as `best` fills, so a child beyond it now can never be needed later.
      if (bound <= reach()) queue.push({bound, children[c]});
    }
    if (count != 0) continue;
    for (size_t k = node.begin; k < node.end; ++k) {
      const size_t station = ids[k];
      if (!filter.passes(station)) continue;
      const StationDistance candidate{station, station_distance_m(positions[station], point), 0};
      // A NaN distance fails this comparison and is never kept.
      if (candidate.distance_m <= max_distance_m) keep_least(best, limit, candidate, nearer);
    }
  }
  // Turns the max-heap into ascending order by `nearer`: nearest first, ties by index.
  std::sort_heap(best.begin(), best.end(), nearer);
  return best;
}

}  // namespace mirta
