// ChargerQuadtree: the charger store's stations ordered along a Z-curve over
// Web-Mercator tiles, so that every tile of every level holds a contiguous run of them.
// Nearest, along-a-route and cluster queries walk it; it is built once with the store
// and read-only afterwards (safe from any number of threads).
//
// Only stations with finite coordinates and a latitude within -90..90 are indexed
// (`indexable`): the others have no place on a map and never answer these queries.
// Latitudes beyond the Mercator limit fall into the top or bottom row of tiles,
// longitudes beyond +/-180 into the first or last column.
//
// Memory: 12 bytes per indexed station.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "data/charger_box.h"

namespace mirta {

// A latitude/longitude rectangle holding every station a tile can hold.
struct LatLonRect {
  double south;
  double north;
  double west;
  double east;
};

class ChargerQuadtree {
 public:
  // Tiles of the deepest level are about 2.4 m wide at the equator.
  static constexpr int kLevels = 24;
  // Queries walking the tree scan a node of at most this many stations rather than
  // split it.
  static constexpr size_t kLeafStations = 16;

  struct Tile {
    int level = 0;
    uint32_t x = 0;
    uint32_t y = 0;
  };
  // A tile and the run of stations it holds: ids()[begin .. end).
  struct Node {
    Tile tile;
    size_t begin = 0;
    size_t end = 0;
  };

  ChargerQuadtree() = default;
  explicit ChargerQuadtree(std::span<const ChargerPosition> positions);

  static bool indexable(const ChargerPosition& p);
  // The tile of `level` that holds a position (clamped into the map).
  static Tile tile_of(const ChargerPosition& p, int level);
  static LatLonRect bounds(const Tile& tile);
  // Z-order code of a tile of the deepest level.
  static uint64_t code_of(uint32_t x, uint32_t y);

  // Indexed stations' store indexes in Z-order (store order within a deepest tile),
  // and their codes.
  std::span<const uint32_t> ids() const { return ids_; }
  std::span<const uint64_t> codes() const { return codes_; }

  Node root() const { return {{}, 0, ids_.size()}; }
  // The run of stations of any tile.
  std::pair<size_t, size_t> range(const Tile& tile) const;
  // The non-empty children of a node (none at the deepest level); returns their count.
  size_t children(const Node& node, Node out[4]) const;

  size_t memory_bytes() const;

 private:
  std::vector<uint64_t> codes_;
  std::vector<uint32_t> ids_;
};

}  // namespace mirta
