// The named administrative areas and places of an import, held in memory with an
// R-tree over their bounding boxes, answering "what contains this point". Areas and
// place points are added while reading, `build` is called once, then only lookups
// (and `mark_represented`) follow. Owns all geometry. The const lookups may run on
// several threads at once; adding, building and marking need the index to themselves.
#pragma once

#include <boost/geometry/index/rtree.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "geometry.h"
#include "layers.h"
#include "text_parts.h"

namespace mirta::osm {

struct NamedArea {
  uint64_t doc_id = 0;
  Layer layer = Layer::kCity;
  uint8_t rank = 0;
  std::string name;
  std::string country_code;  // from ISO3166-1 tags of a country, else empty
  GeoMultiPolygon geometry;
  LonLat label;              // a point inside, where its document sits
  double size = 0;           // planar area in square degrees: the smaller of two nested areas wins
  bool represented = false;  // a place node of the same name and kind inside stands for it
};

// A place node that names the town around it where no area does.
struct PlacePoint {
  LonLat position;
  Layer layer = Layer::kCity;
  double radius_m = 0;
  std::string name;
};

class AreaIndex {
 public:
  void add_area(NamedArea area);
  void add_place_point(PlacePoint point);
  // Builds the R-trees; call once after the last add.
  void build();

  // The names around `p`: the smallest containing area of each kind, and for the city
  // and suburb the nearest place point within its radius where no area contains `p`.
  PlaceContext context_at(LonLat p) const;

  // The smallest area of the kind that `layer` fills in a context containing `p`.
  const NamedArea* containing(LonLat p, Layer layer) const;
  // A place node of the same name and kind stands for `area`: it gets no document of its own.
  void mark_represented(const NamedArea& area) {
    areas_[static_cast<size_t>(&area - areas_.data())].represented = true;
  }

  // Areas not represented by a place node, for their own documents.
  const std::vector<NamedArea>& areas() const { return areas_; }
  size_t area_count() const { return areas_.size(); }

 private:
  using Entry = std::pair<GeoBox, uint32_t>;
  using Tree = boost::geometry::index::rtree<Entry, boost::geometry::index::rstar<16>>;

  // Per context slot (suburb, city, county, region, country): the smallest containing area.
  std::array<const NamedArea*, 5> containing_all(LonLat p) const;
  const PlacePoint* nearest_place(LonLat p, const Tree& tree, double max_radius_m) const;

  std::vector<NamedArea> areas_;
  std::vector<PlacePoint> places_;
  Tree area_tree_;
  // Towns and villages apart from suburbs: each searched only as far as its own kind reaches.
  Tree town_tree_;
  Tree suburb_tree_;
  double town_radius_m_ = 0;
  double suburb_radius_m_ = 0;
};

// The context slot an area of `layer` fills: 0 suburb, 1 city, 2 county, 3 region,
// 4 country; nothing for layers that name no surroundings.
std::optional<int> context_slot(Layer layer);

}  // namespace mirta::osm
