/*
 * Turns libosmium nodes, ways and assembled areas into Collector calls. Each handler bumps its
 * read counter and classifies the tags. It then passes the shared usable() gate, which counts
 * negative ids and bad UTF-8 but drops objects with nothing to index without counting them.
 * Finally it resolves a position and hands the object over. WayHandler reuses its points_ and
 * ring_ buffers across calls. AreaHandler converts each area to Boost geometry to find a label
 * point, and stores administrative and place areas as named areas instead of object documents.
 */
#include "handlers.h"

#include <boost/geometry/algorithms/area.hpp>
#include <boost/geometry/algorithms/correct.hpp>
#include <boost/geometry/strategies/strategies.hpp>
#include <cmath>

#include "core_search/unicode_text.h"
#include "country.h"

namespace mirta::osm {
namespace {

// Callers count an empty result as kBadLocation.
std::optional<LonLat> position_of(const osmium::Location& location) {
  if (!location.valid()) return std::nullopt;
  return LonLat{location.lon(), location.lat()};
}

bool has_any_document(const FeatureTags& f) {
  return f.place || f.admin || f.poi || f.charging_station || f.address || f.street;
}

// The checks every object passes before it yields documents; counts what fails.
bool usable(Collector& collector, const osmium::OSMObject& object, const FeatureTags& feature) {
  // Returning here before any count keeps the skip totals limited to objects that would have
  // yielded something.
  if (!has_any_document(feature)) return false;
  if (object.id() < 0) {
    collector.counts().skip(SkipReason::kNegativeId);
    return false;
  }
  if (has_invalid_utf8(object.tags())) {
    collector.counts().skip(SkipReason::kInvalidUtf8);
    return false;
  }
  return true;
}

std::string country_code_of(const osmium::TagList& tags) {
  // Keys are tried in order; the first that normalizes to a non-empty code wins, else the result
  // is empty.
  for (const char* key : {"ISO3166-1:alpha2", "ISO3166-1", "country_code"}) {
    if (const char* value = tags[key]) {
      std::string code = normalize_country_code(value);
      if (!code.empty()) return code;
    }
  }
  return {};
}

void add_ring(const osmium::NodeRefList& ring, GeoPolygon::ring_type& out) {
  out.reserve(ring.size());
  for (const osmium::NodeRef& ref : ring)
    out.emplace_back(ref.location().lon(), ref.location().lat());
}

}  // namespace

// Each outer ring becomes one polygon holding its own inner rings. correct() then fixes ring
// orientation and closure for Boost's algorithms.
GeoMultiPolygon to_geometry(const osmium::Area& area) {
  GeoMultiPolygon out;
  for (const osmium::OuterRing& outer : area.outer_rings()) {
    GeoPolygon& polygon = out.emplace_back();
    add_ring(outer, polygon.outer());
    for (const osmium::InnerRing& inner : area.inner_rings(outer))
      add_ring(inner, polygon.inners().emplace_back());
  }
  boost::geometry::correct(out);
  return out;
}

void NodeHandler::node(const osmium::Node& node) {
  ++collector_->counts().nodes;
  if (node.tags().empty()) return;
  const FeatureTags feature = classify(node.tags());
  if (!usable(*collector_, node, feature)) return;
  // A node that is only a street or an admin boundary yields nothing.
  if (!feature.place && !feature.poi && !feature.charging_station && !feature.address) return;
  const auto position = position_of(node.location());
  if (!position) {
    collector_->counts().skip(SkipReason::kBadLocation);
    return;
  }
  collector_->add_object(node.tags(), feature, OsmType::kNode, node.id(), *position, true);
  // Named cities, villages and suburbs also become place points, with a radius taken from their
  // place tag.
  if (feature.place && !feature.name.empty() &&
      (*feature.place == Layer::kCity || *feature.place == Layer::kVillage ||
       *feature.place == Layer::kSuburb)) {
    collector_->add_place_point(PlacePoint{*position, *feature.place,
                                           place_radius_m(node.tags()["place"]),
                                           std::string(feature.name)});
  }
}

void WayHandler::way(const osmium::Way& way) {
  ++collector_->counts().ways;
  if (way.tags().empty()) return;
  const FeatureTags feature = classify(way.tags());
  // Four nodes is a triangle plus the repeated first node; shorter closed ways count as open.
  const bool closed = way.nodes().size() >= 4 && way.is_closed();
  const bool object = (feature.poi || feature.charging_station || feature.address) &&
                      !(closed && assembled_(way.tags()));
  // This test comes before usable(), so ways with nothing to give here are not counted as skipped.
  if (!feature.street && !object) return;
  if (!usable(*collector_, way, feature)) return;
  points_.clear();
  for (const osmium::NodeRef& ref : way.nodes()) {
    const auto position = position_of(ref.location());
    // A single unresolved node drops the whole way, counted once.
    if (!position) {
      collector_->counts().skip(SkipReason::kBadLocation);
      return;
    }
    points_.push_back(*position);
  }
  if (points_.empty()) {
    collector_->counts().skip(SkipReason::kBadLocation);
    return;
  }
  if (object) {
    // An open way is placed halfway along its length; a closed one is placed inside its ring. If
    // no point is found, no object is added.
    std::optional<LonLat> at = point_along(points_, 0.5);
    if (closed) {
      // The ring is not corrected, but point_inside uses absolute area and crossings, so
      // orientation does not matter.
      ring_.resize(1);
      ring_[0].outer().clear();
      for (const LonLat& p : points_) ring_[0].outer().emplace_back(p.lon, p.lat);
      at = point_inside(ring_);
    }
    if (at) collector_->add_object(way.tags(), feature, OsmType::kWay, way.id(), *at, false);
  }
  // One way can yield both an object and a street segment.
  if (feature.street) {
    StreetSegment segment;
    segment.doc_id = make_doc_id(OsmType::kWay, way.id(), DocRole::kStreet);
    segment.name = std::string(trim_blanks(feature.name));
    segment.points = points_;
    collector_->add_street(std::move(segment), core_search::lowercase_full(feature.name));
  }
}

void AreaHandler::area(const osmium::Area& area) {
  ++collector_->counts().areas;
  const FeatureTags feature = classify(area.tags());
  if (!usable(*collector_, area, feature)) return;
  // orig_id maps the area back to its source way or relation, so document ids name the mapped
  // object.
  const OsmType type = area.from_way() ? OsmType::kWay : OsmType::kRelation;
  const int64_t id = area.orig_id();
  GeoMultiPolygon geometry = to_geometry(area);
  const auto inside = point_inside(geometry);
  if (!inside) {
    collector_->counts().skip(SkipReason::kBrokenMultipolygon);
    return;
  }
  // An admin level takes precedence over a place tag.
  const std::optional<Layer> named_layer = feature.admin ? feature.admin : feature.place;
  if (named_layer && !feature.name.empty()) {
    NamedArea named;
    named.doc_id = make_doc_id(type, id, DocRole::kFeature);
    named.layer = *named_layer;
    named.rank = layer_rank(*named_layer);
    if (const char* population = area.tags()["population"])
      named.rank = rank_with_population(*named_layer, population);
    named.name = std::string(trim_blanks(feature.name));
    if (*named_layer == Layer::kCountry) named.country_code = country_code_of(area.tags());
    named.label = *inside;
    // Size is the planar area in square degrees.
    named.size = std::abs(boost::geometry::area(geometry));
    named.geometry = std::move(geometry);
    collector_->add_area(std::move(named));
  }
  // A boundary or place area yields no other document: its tags describe the area.
  if (named_layer) return;
  collector_->add_object(area.tags(), feature, type, id, *inside, false);
}

}  // namespace mirta::osm
