/*
 * Answers which named areas contain a point and which town or suburb point lies nearest to it.
 * Areas and place points are collected first; build() then packs their bounding boxes into R-trees
 * and keeps the largest town radius and the largest suburb radius, and queries must come after
 * build. context_at fills suburb, city, county, region and country from the containing areas, and
 * falls back to the nearest place point for a missing city or suburb.
 */
#include "area_index.h"

#include <array>
#include <boost/geometry/algorithms/envelope.hpp>
#include <boost/geometry/algorithms/within.hpp>
#include <boost/geometry/strategies/strategies.hpp>
#include <boost/iterator/function_output_iterator.hpp>
#include <cmath>

namespace mirta::osm {
namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
namespace {

// One slot per context level in the array that containing_all returns; city and village share
// kCitySlot.
enum Slot { kSuburbSlot = 0, kCitySlot, kCountySlot, kRegionSlot, kCountrySlot };

// Metres per degree of latitude on a spherical earth, used only to size the search box.
constexpr double kMetresPerDegree = 111195.0;

}  // namespace

std::optional<int> context_slot(Layer layer) {
  switch (layer) {
    case Layer::kSuburb:
      return kSuburbSlot;
    case Layer::kCity:
    case Layer::kVillage:
      return kCitySlot;
    case Layer::kCounty:
      return kCountySlot;
    case Layer::kRegion:
      return kRegionSlot;
    case Layer::kCountry:
      return kCountrySlot;
    default:
      return std::nullopt;
  }
}

void AreaIndex::add_area(NamedArea area) { areas_.push_back(std::move(area)); }

void AreaIndex::add_place_point(PlacePoint point) { places_.push_back(std::move(point)); }

void AreaIndex::build() {
  std::vector<Entry> entries;
  entries.reserve(areas_.size());
  for (uint32_t i = 0; i < areas_.size(); ++i) {
    GeoBox box;
    // Each entry holds the envelope and the area's index, so a hit can be checked against the
    // exact geometry later.
    bg::envelope(areas_[i].geometry, box);
    entries.emplace_back(box, i);
  }
  area_tree_ = Tree(entries.begin(), entries.end());
  std::vector<Entry> towns;
  std::vector<Entry> suburbs;
  for (uint32_t i = 0; i < places_.size(); ++i) {
    const GeoPoint p(places_[i].position.lon, places_[i].position.lat);
    const bool suburb = places_[i].layer == Layer::kSuburb;
    (suburb ? suburbs : towns).emplace_back(GeoBox(p, p), i);
    // The largest radius of each kind sizes the search box in nearest_place, so the box reaches
    // every place whose radius covers the point.
    double& radius = suburb ? suburb_radius_m_ : town_radius_m_;
    radius = std::max(radius, places_[i].radius_m);
  }
  // Every place that is not a suburb, such as a village, goes into the town tree.
  town_tree_ = Tree(towns.begin(), towns.end());
  suburb_tree_ = Tree(suburbs.begin(), suburbs.end());
}

std::array<const NamedArea*, 5> AreaIndex::containing_all(LonLat p) const {
  std::array<const NamedArea*, 5> best{};
  const GeoPoint point(p.lon, p.lat);
  // query() with an output iterator visits the tree directly; the query iterators are
  // type-erased and cost a virtual call per step.
  area_tree_.query(bgi::intersects(point),
                   boost::make_function_output_iterator([&](const Entry& e) {
                     const NamedArea& area = areas_[e.second];
                     const auto slot = context_slot(area.layer);
                     if (!slot) return;
                     const NamedArea*& current = best[static_cast<size_t>(*slot)];
                     // Where areas of one level overlap, the smallest one containing the point
                     // wins; an equal or larger candidate is skipped before the costly within
                     // test.
                     if (current != nullptr && current->size <= area.size) return;
                     // The box query finds only candidates whose envelope holds the point;
                     // within() confirms it against the geometry.
                     if (bg::within(point, area.geometry)) current = &area;
                   }));
  return best;
}

const PlacePoint* AreaIndex::nearest_place(LonLat p, const Tree& tree, double max_radius_m) const {
  if (tree.empty()) return nullptr;
  const double dlat = max_radius_m / kMetresPerDegree;
  // A degree of longitude shrinks with cos(latitude): at 60° the cosine is 0.5, so dlon is twice
  // dlat. The floor of 0.05 keeps the box finite near the poles.
  const double dlon = dlat / std::max(0.05, std::cos(p.lat * M_PI / 180));
  const GeoBox search(GeoPoint(p.lon - dlon, p.lat - dlat), GeoPoint(p.lon + dlon, p.lat + dlat));
  const PlacePoint* best = nullptr;
  // Starting at 1.0 admits only places whose radius reaches the point; on a tie, the place visited
  // later replaces the earlier one.
  double best_share = 1.0;
  tree.query(bgi::intersects(search), boost::make_function_output_iterator([&](const Entry& e) {
               const PlacePoint& place = places_[e.second];
               // The town whose radius the point is deepest inside: a village next to a
               // city keeps its own houses.
               const double share = distance_m(p, place.position) / place.radius_m;
               if (share <= best_share) {
                 best = &place;
                 best_share = share;
               }
             }));
  return best;
}

PlaceContext AreaIndex::context_at(LonLat p) const {
  const auto found = containing_all(p);
  PlaceContext context;
  auto name_of = [&](int slot) {
    return found[slot] != nullptr ? std::string_view(found[slot]->name) : std::string_view();
  };
  context.suburb = name_of(kSuburbSlot);
  context.city = name_of(kCitySlot);
  context.county = name_of(kCountySlot);
  context.region = name_of(kRegionSlot);
  context.country = name_of(kCountrySlot);
  // The country code comes only from a containing country area, never from a place point.
  if (found[kCountrySlot] != nullptr) context.country_code = found[kCountrySlot]->country_code;
  if (context.city.empty()) {
    if (const PlacePoint* place = nearest_place(p, town_tree_, town_radius_m_))
      context.city = place->name;
  }
  if (context.suburb.empty()) {
    if (const PlacePoint* place = nearest_place(p, suburb_tree_, suburb_radius_m_))
      context.suburb = place->name;
  }
  return context;
}

// Runs the full containment query and keeps one slot; a layer without a slot gives null.
const NamedArea* AreaIndex::containing(LonLat p, Layer layer) const {
  const auto slot = context_slot(layer);
  if (!slot) return nullptr;
  return containing_all(p)[static_cast<size_t>(*slot)];
}

}  // namespace mirta::osm
