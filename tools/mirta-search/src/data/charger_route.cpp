// Stations along a route, taken block by block in route order: a station is counted in
// the block holding its closest leg, so once `limit` stations lie before the next
// block's start, no station further on can take their place and the walk stops.
#include <algorithm>
#include <unordered_map>

#include "data/charger_nearby.h"
#include "data/charger_route_legs.h"

namespace mirta {
namespace {

bool before(const StationDistance& a, const StationDistance& b) {
  if (a.along_m != b.along_m) return a.along_m < b.along_m;
  return a.station < b.station;
}

// Adds to `best` (a max-heap by `before`, at most `limit`) the stations of one block:
// those passing `filter` whose closest leg lies in the block.
class BlockScan {
 public:
  BlockScan(std::span<const ChargerPosition> positions, const ChargerQuadtree& tree,
            const ChargerFilter& filter, const RouteLegs& legs, size_t limit,
            std::vector<StationDistance>& best)
      : positions_(positions),
        tree_(tree),
        filter_(filter),
        legs_(legs),
        limit_(limit),
        best_(best) {}

  void run(size_t block) {
    const RouteLegs::Cap cap = legs_.block_cap(block);
    const size_t first_leg = legs_.block_begin(block);
    const size_t end_leg = legs_.block_begin(block + 1);
    nodes_.clear();
    nodes_.push_back(tree_.root());
    ChargerQuadtree::Node children[4];
    while (!nodes_.empty()) {
      const ChargerQuadtree::Node node = nodes_.back();
      nodes_.pop_back();
      if (rect_lower_bound_m(cap.center, ChargerQuadtree::bounds(node.tile)) > cap.radius_m) {
        continue;
      }
      const size_t count = node.end - node.begin <= ChargerQuadtree::kLeafStations
                               ? 0
                               : tree_.children(node, children);
      nodes_.insert(nodes_.end(), children, children + count);
      if (count == 0) scan(node, block, first_leg, end_leg);
    }
  }

 private:
  void scan(const ChargerQuadtree::Node& node, size_t block, size_t first_leg, size_t end_leg) {
    const auto ids = tree_.ids();
    for (size_t k = node.begin; k < node.end; ++k) {
      const size_t station = ids[k];
      if (!filter_.passes(station)) continue;
      const ChargerPosition& s = positions_[station];
      // A station near several blocks is looked at by each: its closest leg is found
      // once and remembered.
      const auto known = closest_.find(static_cast<uint32_t>(station));
      std::optional<RouteLegs::Closest> c;
      if (known != closest_.end()) {
        c = known->second;
      } else {
        const UnitVector p = unit_vector(s);
        if (!legs_.may_reach_block(block, p)) continue;
        c = legs_.closest(s, p, scratch_);
        closest_.emplace(static_cast<uint32_t>(station), c);
      }
      // Stations whose closest leg lies in another block are counted there.
      if (!c || c->leg < first_leg || c->leg >= end_leg) continue;
      keep_least(best_, limit_, {station, c->d.off_m, legs_.start_along(c->leg) + c->d.along_m},
                 before);
    }
  }

  std::span<const ChargerPosition> positions_;
  const ChargerQuadtree& tree_;
  const ChargerFilter& filter_;
  const RouteLegs& legs_;
  size_t limit_;
  std::vector<StationDistance>& best_;
  std::vector<ChargerQuadtree::Node> nodes_;
  std::unordered_map<uint32_t, std::optional<RouteLegs::Closest>> closest_;
  RouteLegs::Scratch scratch_;
};

}  // namespace

std::vector<StationDistance> stations_along_route(std::span<const ChargerPosition> positions,
                                                  const ChargerQuadtree& tree,
                                                  const ChargerFilter& filter,
                                                  std::span<const ChargerPosition> route,
                                                  double corridor_m, size_t limit) {
  std::vector<StationDistance> best;
  if (limit == 0) return best;
  const RouteLegs legs(route, corridor_m);
  BlockScan scan(positions, tree, filter, legs, limit, best);
  for (size_t block = 0; block < legs.blocks(); ++block) {
    scan.run(block);
    // Stations still to come lie at least as far along as the next block's start.
    if (best.size() == limit &&
        best.front().along_m < legs.start_along(legs.block_begin(block + 1))) {
      break;
    }
  }
  std::sort_heap(best.begin(), best.end(), before);
  return best;
}

}  // namespace mirta
