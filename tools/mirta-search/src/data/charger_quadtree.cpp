/*
 * Indexes stations by Web-Mercator tile. Each indexable station gets the Z-order code of its
 * deepest-level tile, and ids and codes are kept sorted by that code. A tile's code shifted left
 * by twice the number of levels below it is the smallest code of its descendants, so every tile
 * covers one contiguous code range, found by binary search. Each tile's slightly widened
 * latitude/longitude rectangle lets queries prune nodes.
 */
#include "data/charger_quadtree.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace mirta {
namespace {

constexpr double kMercatorLimitDeg = 85.05112877980659;
constexpr double kRadToDeg = 180 / std::numbers::pi;
// Tile edges are computed, station tiles found by rounding: edges are widened by about
// a centimetre so a station always lies within its tile's bounds.
constexpr double kEdgeSlackDeg = 1e-7;

// Moves bit i of v to bit 2i in five mask-and-shift rounds, leaving the odd bits zero. For
// example, 0b11 becomes 0b101.
uint64_t spread_bits(uint32_t v) {
  uint64_t x = v;
  x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
  x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
  x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full;
  x = (x | (x << 2)) & 0x3333333333333333ull;
  x = (x | (x << 1)) & 0x5555555555555555ull;
  return x;
}

uint32_t clamp_cell(double v, uint32_t cells) {
  // Written as !(v > 0) so that NaN and negatives both go to cell 0. Values at or past `cells` go
  // to the last cell.
  if (!(v > 0)) return 0;
  if (v >= cells) return cells - 1;
  return static_cast<uint32_t>(v);
}

// Latitude of the northern edge of row y of a level with `rows` rows.
double row_north(uint32_t y, uint32_t rows) {
  // Inverse Mercator, where row y sits at normalized height 1 - 2y/rows. For example, y = rows/2
  // gives atan(sinh 0) = 0, the equator.
  return std::atan(std::sinh(std::numbers::pi * (1 - 2.0 * y / rows))) * kRadToDeg;
}

}  // namespace

bool ChargerQuadtree::indexable(const ChargerPosition& p) {
  return std::isfinite(p.lon) && p.lat >= -90 && p.lat <= 90;
}

ChargerQuadtree::Tile ChargerQuadtree::tile_of(const ChargerPosition& p, int level) {
  const uint32_t cells = uint32_t{1} << level;
  // Clamping to the Mercator limit keeps the tangent and log finite at the poles and puts polar
  // positions in the edge rows.
  const double lat = std::clamp(p.lat, -kMercatorLimitDeg, kMercatorLimitDeg) / kRadToDeg;
  // y runs from 0 at the northern limit to 1 at the southern. For example, latitude 0 gives
  // tan(pi/4) = 1, log 0, so y = 0.5.
  const double y = (1 - std::log(std::tan(std::numbers::pi / 4 + lat / 2)) / std::numbers::pi) / 2;
  // Longitude -180 maps to 0 and +180 maps to `cells`, which is clamped into the last column. For
  // example, at level 1 longitude 0 gives 1.0, column 1.
  return {level, clamp_cell((p.lon + 180) / 360 * cells, cells), clamp_cell(y * cells, cells)};
}

LatLonRect ChargerQuadtree::bounds(const Tile& tile) {
  const uint32_t cells = uint32_t{1} << tile.level;
  const double inf = INFINITY;
  LatLonRect r;
  // Edge rows reach the poles and edge columns reach infinite longitudes, because clamping puts
  // positions beyond the limits in those tiles.
  r.north = tile.y == 0 ? 90 : row_north(tile.y, cells) + kEdgeSlackDeg;
  r.south = tile.y + 1 == cells ? -90 : row_north(tile.y + 1, cells) - kEdgeSlackDeg;
  r.west = tile.x == 0 ? -inf : 360.0 * tile.x / cells - 180 - kEdgeSlackDeg;
  r.east = tile.x + 1 == cells ? inf : 360.0 * (tile.x + 1) / cells - 180 + kEdgeSlackDeg;
  return r;
}

uint64_t ChargerQuadtree::code_of(uint32_t x, uint32_t y) {
  // x takes the even bits and y the odd ones. For example, x = 1, y = 1 gives 0b11 = 3, matching
  // the way children derives k & 1 and k >> 1.
  return spread_bits(x) | (spread_bits(y) << 1);
}

ChargerQuadtree::ChargerQuadtree(std::span<const ChargerPosition> positions) {
  // Indexed by store index. Entries of stations that are not indexable stay zero and are never
  // read.
  std::vector<uint64_t> codes(positions.size());
  std::vector<uint32_t> ids;
  ids.reserve(positions.size());
  for (size_t i = 0; i < positions.size(); ++i) {
    if (!indexable(positions[i])) continue;
    const Tile t = tile_of(positions[i], kLevels);
    codes[i] = code_of(t.x, t.y);
    ids.push_back(static_cast<uint32_t>(i));
  }
  // A stable sort keeps store order among stations that share a deepest tile.
  std::stable_sort(ids.begin(), ids.end(),
                   [&](uint32_t a, uint32_t b) { return codes[a] < codes[b]; });
  codes_.reserve(ids.size());
  for (uint32_t i : ids) codes_.push_back(codes[i]);
  ids_ = std::move(ids);
  ids_.shrink_to_fit();
}

std::pair<size_t, size_t> ChargerQuadtree::range(const Tile& tile) const {
  const int shift = 2 * (kLevels - tile.level);
  const uint64_t first = code_of(tile.x, tile.y) << shift;
  // A tile at level L covers the 4^(24-L) deepest codes that start with its code. For example, at
  // level 23 the shift is 2, giving codes first..first+3.
  const uint64_t last = first + ((uint64_t{1} << shift) - 1);
  const auto lo = std::lower_bound(codes_.begin(), codes_.end(), first);
  const auto hi = std::upper_bound(lo, codes_.end(), last);
  return {static_cast<size_t>(lo - codes_.begin()), static_cast<size_t>(hi - codes_.begin())};
}

size_t ChargerQuadtree::children(const Node& node, Node out[4]) const {
  // Empty nodes and deepest tiles have no children.
  if (node.tile.level >= kLevels || node.begin == node.end) return 0;
  const int shift = 2 * (kLevels - node.tile.level - 1);
  const uint64_t base = code_of(node.tile.x, node.tile.y) << (shift + 2);
  size_t count = 0;
  size_t begin = node.begin;
  for (uint32_t k = 0; k < 4; ++k) {
    // Child k's codes end at base + (k+1)*2^shift - 1. Advancing `begin` through k = 0..3 gives
    // each child the next contiguous slice of the parent's run.
    const uint64_t last = base + ((uint64_t{k} + 1) << shift) - 1;
    const size_t end = static_cast<size_t>(
        std::upper_bound(codes_.begin() + begin, codes_.begin() + node.end, last) - codes_.begin());
    // Empty children are skipped, so `out` holds only the non-empty ones, in Z-order.
    if (end > begin) {
      out[count++] = {
          {node.tile.level + 1, node.tile.x * 2 + (k & 1), node.tile.y * 2 + (k >> 1)}, begin, end};
    }
    begin = end;
  }
  return count;
}

size_t ChargerQuadtree::memory_bytes() const {
  // Counts capacities, so any unused reserved room is included.
  return codes_.capacity() * sizeof(uint64_t) + ids_.capacity() * sizeof(uint32_t);
}

}  // namespace mirta
