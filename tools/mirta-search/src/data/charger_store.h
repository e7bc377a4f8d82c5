// The in-memory list of charging stations, in file order, with a grid over their
// positions for box queries. It keeps what answers read (positions and the compact map
// table), not the parsed records. Built once by `load`, never changed afterwards, so
// concurrent readers need no lock.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "data/charger_attributes.h"
#include "data/charger_box.h"
#include "data/charger_clusters.h"
#include "data/charger_filter.h"
#include "data/charger_grid.h"
#include "data/charger_map_table.h"
#include "data/charger_overlay_record.h"
#include "data/charger_quadtree.h"

namespace mirta {

class ChargerStore {
 public:
  // A station's position, kept apart from its record so a box scan reads 16 bytes a
  // station instead of pulling whole records through the cache.
  using Position = ChargerPosition;

  explicit ChargerStore(const std::vector<ChargerOverlayRecord>& records);

  // Loads the overlay file and logs "Loaded {n} charger records"; errors pass on unchanged.
  static Result<ChargerStore> load(const std::string& path);

  // Stations in file order; record i of the file is station i.
  size_t size() const { return positions_.size(); }
  // positions()[i] is the lat/lon of station i.
  const std::vector<Position>& positions() const { return positions_; }
  const ChargerGrid& grid() const { return grid_; }
  // map_table() entry i is what a box answer shows of station i.
  const ChargerMapTable& map_table() const { return map_table_; }

  // The indexes of the first `limit` records whose position lies in the box, in store
  // order: always the linear scan's answer, found by the grid when the box covers
  // few stations and by the scan itself when it would stop early or the box covers
  // most of the store.
  std::vector<size_t> select_in_box(const ChargerBox& box, size_t limit) const;

  // What the station filters read, the Z-ordered index of nearest, route and cluster
  // queries, and the precomputed cluster counts.
  const ChargerAttributes& attributes() const { return attributes_; }
  const ChargerQuadtree& quadtree() const { return quadtree_; }
  const ChargerClusters& clusters() const { return clusters_; }

  struct BoxSelection {
    std::vector<size_t> stations;
    // Every station in the box passing the filter, when asked for; else 0.
    uint64_t total = 0;
  };
  // The first `limit` stations in the box that pass `filter`, in store order, and with
  // `count_total` how many pass in all.
  BoxSelection select_in_box(const ChargerBox& box, const ChargerFilter& filter, size_t limit,
                             bool count_total) const;

  // Bytes held by the store's arrays.
  size_t memory_bytes() const;

 private:
  std::vector<Position> positions_;
  ChargerGrid grid_;
  ChargerMapTable map_table_;
  ChargerAttributes attributes_;
  ChargerQuadtree quadtree_;
  ChargerClusters clusters_;
};

}  // namespace mirta
