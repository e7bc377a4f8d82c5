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

struct Hit {
  size_t station;
  size_t leg;
  LegDistance d;
};

// One walk down the tree for the whole route. Legs go in chunks, each with a disk that
// holds every point within the corridor of its legs; a node keeps the chunks whose disk
// reaches it, so the walk follows the route and a leaf's stations meet only nearby legs.
class RouteWalk {
 public:
  RouteWalk(std::span<const ChargerPosition> positions, const ChargerQuadtree& tree,
            const ChargerFilter& filter, const std::vector<RouteLeg>& legs, double corridor_m,
            std::vector<Hit>& hits)
      : positions_(positions),
        tree_(tree),
        filter_(filter),
        legs_(legs),
        corridor_m_(corridor_m),
        hits_(hits) {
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
      chunks_.push_back({center, corridor_m + reach + kDiskSlackM, first, last});
    }
    scratch_.resize(ChargerQuadtree::kLevels + 2);
  }

  void run() {
    std::vector<uint32_t> all(chunks_.size());
    for (size_t c = 0; c < all.size(); ++c) all[c] = static_cast<uint32_t>(c);
    visit(tree_.root(), all);
  }

 private:
  struct Chunk {
    ChargerPosition center;
    double radius_m;
    size_t first_leg, end_leg;
  };

  void visit(const ChargerQuadtree::Node& node, std::span<const uint32_t> chunks) {
    const LatLonRect rect = ChargerQuadtree::bounds(node.tile);
    std::vector<uint32_t>& near = scratch_[static_cast<size_t>(node.tile.level)];
    near.clear();
    for (uint32_t c : chunks) {
      if (rect_lower_bound_m(chunks_[c].center, rect) <= chunks_[c].radius_m) near.push_back(c);
    }
    if (near.empty()) return;
    ChargerQuadtree::Node children[4];
    const size_t count =
        node.end - node.begin <= kLeafStations ? 0 : tree_.children(node, children);
    if (count == 0) {
      scan(node, near);
      return;
    }
    for (size_t c = 0; c < count; ++c) visit(children[c], near);
  }

  void scan(const ChargerQuadtree::Node& node, std::span<const uint32_t> chunks) {
    const auto ids = tree_.ids();
    for (size_t k = node.begin; k < node.end; ++k) {
      const size_t station = ids[k];
      if (!filter_.passes(station)) continue;
      const ChargerPosition& p = positions_[station];
      for (uint32_t c : chunks) {
        const Chunk& chunk = chunks_[c];
        if (!(station_distance_m(p, chunk.center) <= chunk.radius_m)) continue;
        for (size_t l = chunk.first_leg; l < chunk.end_leg; ++l) {
          const LegDistance d = leg_distance(legs_[l], p);
          if (d.off_m <= corridor_m_) hits_.push_back({station, l, d});
        }
      }
    }
  }

  std::span<const ChargerPosition> positions_;
  const ChargerQuadtree& tree_;
  const ChargerFilter& filter_;
  const std::vector<RouteLeg>& legs_;
  double corridor_m_;
  std::vector<Hit>& hits_;
  std::vector<Chunk> chunks_;
  // The chunks a node keeps, one list per level: siblings reuse their level's list.
  std::vector<std::vector<uint32_t>> scratch_;
};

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
  std::vector<Hit> hits;
  RouteWalk walk{positions, tree, filter, legs, corridor_m, hits};
  walk.run();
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
