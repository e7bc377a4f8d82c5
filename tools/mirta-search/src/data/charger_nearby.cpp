#include "data/charger_nearby.h"

#include <algorithm>
#include <cmath>
#include <queue>

#include "data/charger_geo.h"

namespace mirta {
namespace {

// Below this many stations a node is scanned rather than split.
constexpr size_t kLeafStations = 16;
// Legs of a route looked up together: one tree walk serves them all.
constexpr size_t kLegsPerChunk = 8;
// Rounding of the leg distances against the disk's bound, in metres.
constexpr double kDiskSlackM = 1;

bool nearer(const StationDistance& a, const StationDistance& b) {
  if (a.distance_m != b.distance_m) return a.distance_m < b.distance_m;
  return a.station < b.station;
}

// Calls visit(station) for every indexed station passing `filter` that may lie within
// `radius_m` of `center`: all that do, and some that do not.
template <class Visit>
void stations_in_disk(const ChargerQuadtree& tree, const ChargerFilter& filter,
                      const ChargerPosition& center, double radius_m, Visit visit) {
  std::vector<ChargerQuadtree::Node> stack{tree.root()};
  ChargerQuadtree::Node children[4];
  const auto ids = tree.ids();
  while (!stack.empty()) {
    const ChargerQuadtree::Node node = stack.back();
    stack.pop_back();
    if (node.begin == node.end) continue;
    if (rect_lower_bound_m(center, ChargerQuadtree::bounds(node.tile)) > radius_m) continue;
    const size_t count = node.end - node.begin <= kLeafStations ? 0 : tree.children(node, children);
    if (count == 0) {
      for (size_t k = node.begin; k < node.end; ++k) {
        if (filter.passes(ids[k])) visit(ids[k]);
      }
      continue;
    }
    stack.insert(stack.end(), children, children + count);
  }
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
  while (!queue.empty() && queue.top().bound <= reach()) {
    const ChargerQuadtree::Node node = queue.top().node;
    queue.pop();
    const size_t count = node.end - node.begin <= kLeafStations ? 0 : tree.children(node, children);
    for (size_t c = 0; c < count; ++c) {
      const double bound = rect_lower_bound_m(point, ChargerQuadtree::bounds(children[c].tile));
      if (bound <= reach()) queue.push({bound, children[c]});
    }
    if (count != 0) continue;
    for (size_t k = node.begin; k < node.end; ++k) {
      const size_t station = ids[k];
      if (!filter.passes(station)) continue;
      const StationDistance candidate{station, station_distance_m(positions[station], point), 0};
      if (!(candidate.distance_m <= max_distance_m)) continue;
      if (best.size() == limit) {
        if (!nearer(candidate, best.front())) continue;
        std::pop_heap(best.begin(), best.end(), nearer);
        best.pop_back();
      }
      best.push_back(candidate);
      std::push_heap(best.begin(), best.end(), nearer);
    }
  }
  std::sort_heap(best.begin(), best.end(), nearer);
  return best;
}

std::vector<StationDistance> stations_along_route(std::span<const ChargerPosition> positions,
                                                  const ChargerQuadtree& tree,
                                                  const ChargerFilter& filter,
                                                  std::span<const ChargerPosition> route,
                                                  double corridor_m, size_t limit) {
  std::vector<RouteLeg> legs;
  std::vector<double> start_along;  // route distance to the start of each leg
  double along = 0;
  for (size_t i = 0; i + 1 < route.size(); ++i) {
    legs.push_back(make_route_leg(route[i], route[i + 1]));
    start_along.push_back(along);
    along += legs.back().length_m;
  }

  // Every station within the corridor of a leg, with its distances from that leg; the
  // best leg of each station is picked after.
  struct Hit {
    size_t station;
    size_t leg;
    LegDistance d;
  };
  std::vector<Hit> hits;
  for (size_t first = 0; first < legs.size(); first += kLegsPerChunk) {
    const size_t last = std::min(legs.size(), first + kLegsPerChunk);
    // Every point of these legs lies within `reach` of the chunk's first point.
    const ChargerPosition center = legs[first].from;
    double reach = 0;
    for (size_t l = first; l < last; ++l) {
      reach = std::max(reach, std::max(station_distance_m(legs[l].from, center),
                                       station_distance_m(legs[l].to, center)) +
                                  legs[l].length_m / 2);
    }
    stations_in_disk(tree, filter, center, corridor_m + reach + kDiskSlackM, [&](size_t station) {
      for (size_t l = first; l < last; ++l) {
        const LegDistance d = leg_distance(legs[l], positions[station]);
        if (d.off_m <= corridor_m) hits.push_back({station, l, d});
      }
    });
  }
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.station != b.station) return a.station < b.station;
    if (a.d.off_m != b.d.off_m) return a.d.off_m < b.d.off_m;
    return a.leg < b.leg;
  });
  std::vector<StationDistance> out;
  for (size_t i = 0; i < hits.size(); ++i) {
    if (i > 0 && hits[i].station == hits[i - 1].station) continue;
    out.push_back({hits[i].station, hits[i].d.off_m, start_along[hits[i].leg] + hits[i].d.along_m});
  }
  auto by_along = [](const StationDistance& a, const StationDistance& b) {
    if (a.along_m != b.along_m) return a.along_m < b.along_m;
    return a.station < b.station;
  };
  if (out.size() > limit) {
    std::partial_sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(limit), out.end(),
                      by_along);
    out.resize(limit);
  } else {
    std::sort(out.begin(), out.end(), by_along);
  }
  return out;
}

}  // namespace mirta
