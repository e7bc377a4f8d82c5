// The libosmium handlers of the reading pass, one per kind of object. Each looks at
// an object's tags, skips (and counts) what cannot be used, and hands the rest to the
// Collector. Nodes and ways need node locations already set on way nodes (the
// location handler runs first); areas come from the multipolygon manager. One thread.
#pragma once

#include <functional>
#include <osmium/handler.hpp>
#include <osmium/osm/area.hpp>
#include <osmium/osm/node.hpp>
#include <osmium/osm/relation.hpp>
#include <osmium/osm/way.hpp>

#include "collector.h"

namespace mirta::osm {

class NodeHandler : public osmium::handler::Handler {
 public:
  explicit NodeHandler(Collector& collector) : collector_(&collector) {}
  void node(const osmium::Node& node);

 private:
  Collector* collector_;
};

// Streets, and addresses, points of interest and stations mapped on a way: halfway
// along an open way, inside the ring of a closed one. Closed ways that the area
// manager assembles reach AreaHandler as areas instead.
class WayHandler : public osmium::handler::Handler {
 public:
  using AssembledFn = std::function<bool(const osmium::TagList&)>;
  WayHandler(Collector& collector, AssembledFn assembled)
      : collector_(&collector), assembled_(std::move(assembled)) {}
  void way(const osmium::Way& way);

 private:
  Collector* collector_;
  AssembledFn assembled_;
  std::vector<LonLat> points_;
  GeoMultiPolygon ring_;
};

class RelationCounter : public osmium::handler::Handler {
 public:
  explicit RelationCounter(Collector& collector) : collector_(&collector) {}
  void relation(const osmium::Relation&) { ++collector_->counts().relations; }

 private:
  Collector* collector_;
};

// Administrative areas and place areas go to the area index; addresses, points of
// interest and stations mapped as areas become documents at a point inside them.
class AreaHandler : public osmium::handler::Handler {
 public:
  explicit AreaHandler(Collector& collector) : collector_(&collector) {}
  void area(const osmium::Area& area);

 private:
  Collector* collector_;
};

// The planar geometry of an assembled area.
GeoMultiPolygon to_geometry(const osmium::Area& area);

}  // namespace mirta::osm
