/*
 * Merges street segments into streets with a union-find over segment indices. Segments are first
 * grouped by case-folded name plus the town at their midpoint. Within each group, every pair not
 * yet joined is tested first by bounding boxes and then by exact line distance, and joined pairs
 * share a root. Each resulting component becomes one MergedStreet, with its smallest doc id, a
 * segment count, and the name and midpoint of its longest segment.
 */
#include "street_merge.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "core_search/unicode_text.h"
#include "geometry.h"

namespace mirta::osm {
namespace {

struct Bounds {
  double min_lon = INFINITY, min_lat = INFINITY, max_lon = -INFINITY, max_lat = -INFINITY;
};

Bounds bounds_of(const std::vector<LonLat>& points) {
  Bounds b;
  for (const LonLat& p : points) {
    b.min_lon = std::min(b.min_lon, p.lon);
    b.max_lon = std::max(b.max_lon, p.lon);
    b.min_lat = std::min(b.min_lat, p.lat);
    b.max_lat = std::max(b.max_lat, p.lat);
  }
  return b;
}

// True when the boxes, grown by `gap_m`, overlap: a cheap test before the exact one.
bool boxes_near(const Bounds& a, const Bounds& b, double gap_m) {
  // Converts metres to degrees: about 111 km per degree of latitude, with longitude degrees
  // shrinking by the cosine of a's middle latitude, floored at 0.05 near the poles. At 60° with
  // 100 m, dlat ≈ 0.0009, cos = 0.5 and dlon ≈ 0.0018.
  const double dlat = gap_m / 111000.0;
  const double cos_lat = std::max(0.05, std::cos((a.min_lat + a.max_lat) / 2 * M_PI / 180));
  const double dlon = dlat / cos_lat;
  return a.min_lon - dlon <= b.max_lon && b.min_lon - dlon <= a.max_lon &&
         a.min_lat - dlat <= b.max_lat && b.min_lat - dlat <= a.max_lat;
}

// Uses path halving: each step points a node at its grandparent, which keeps later lookups short.
size_t find_root(std::vector<size_t>& parent, size_t i) {
  while (parent[i] != i) i = parent[i] = parent[parent[i]];
  return i;
}

}  // namespace

std::vector<MergedStreet> merge_streets(const std::vector<StreetSegment>& segments,
                                        const std::function<std::string(LonLat)>& town_of,
                                        double max_gap_m) {
  // Group key: folded name and town, separated by a byte no text holds.
  std::unordered_map<std::string, std::vector<size_t>> groups;
  // Keys are kept in order of first appearance, so the output does not depend on hash map
  // iteration order.
  std::vector<std::string> order;
  std::vector<double> lengths(segments.size());
  for (size_t i = 0; i < segments.size(); ++i) {
    const StreetSegment& s = segments[i];
    lengths[i] = line_length_m(s.points);
    std::string key = core_search::lowercase_full(s.name);
    key += '\0';
    // The town is looked up at the segment's midpoint, so a way crossing a town border belongs to
    // the town that holds its middle.
    key += town_of(point_along(s.points, 0.5));
    auto [it, inserted] = groups.try_emplace(std::move(key));
    if (inserted) order.push_back(it->first);
    it->second.push_back(i);
  }

  std::vector<MergedStreet> out;
  std::vector<size_t> parent(segments.size());
  std::iota(parent.begin(), parent.end(), 0);
  std::vector<Bounds> boxes(segments.size());
  for (size_t i = 0; i < segments.size(); ++i) boxes[i] = bounds_of(segments[i].points);

  for (const std::string& key : order) {
    const std::vector<size_t>& members = groups[key];
    for (size_t a = 0; a < members.size(); ++a) {
      for (size_t b = a + 1; b < members.size(); ++b) {
        const size_t i = members[a];
        const size_t j = members[b];
        // Pairs already connected through other members are skipped before any distance test.
        if (find_root(parent, i) == find_root(parent, j)) continue;
        if (!boxes_near(boxes[i], boxes[j], max_gap_m)) continue;
        if (!lines_within(segments[i].points, segments[j].points, max_gap_m)) continue;
        // Union step: i's root is hung under j's root.
        parent[find_root(parent, i)] = find_root(parent, j);
      }
    }
    // One street per component, in the order of its first way.
    std::unordered_map<size_t, size_t> street_of_root;
    for (const size_t i : members) {
      const size_t root = find_root(parent, i);
      // A component's street index comes from the first member met; members are in input order, so
      // streets follow their first way.
      auto [it, inserted] = street_of_root.try_emplace(root, out.size());
      if (inserted) out.push_back(MergedStreet{segments[i].doc_id, segments[i].name, {}, 0});
      MergedStreet& street = out[it->second];
      street.doc_id = std::min(street.doc_id, segments[i].doc_id);
      ++street.segments;
    }
    // Position and spelling from each street's longest way.
    std::unordered_map<size_t, size_t> longest;
    for (const size_t i : members) {
      auto [it, inserted] = longest.try_emplace(find_root(parent, i), i);
      // Only a strictly longer way replaces the current one, so among equally long ways the
      // earliest wins.
      if (!inserted && lengths[i] > lengths[it->second]) it->second = i;
    }
    for (const auto& [root, i] : longest) {
      MergedStreet& street = out[street_of_root[root]];
      street.name = segments[i].name;
      street.position = point_along(segments[i].points, 0.5);
    }
  }
  return out;
}

}  // namespace mirta::osm
