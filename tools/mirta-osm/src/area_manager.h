// Decides which relations and closed ways libosmium assembles into areas, by
// relation_makes_area and way_makes_area (feature_tags.h): closed ways that only carry an address
// are cheaper to place by their ring (WayHandler) than to assemble, while relations with an address
// have no other way in. Otherwise as libosmium's MultipolygonManager. One thread.
#pragma once

#include <osmium/area/assembler.hpp>
#include <osmium/osm/relation.hpp>
#include <osmium/osm/way.hpp>
#include <osmium/relations/relations_manager.hpp>

namespace mirta::osm {

class AreaManager : public osmium::relations::RelationsManager<AreaManager, false, true, false> {
 public:
  AreaManager();

  // Called by RelationsManager: multipolygon and boundary relations matching the filter.
  bool new_relation(const osmium::Relation& relation) const;
  void complete_relation(const osmium::Relation& relation);
  void after_way(const osmium::Way& way);

  // True when `after_way` assembles this closed way's tags into an area.
  bool assembles_way(const osmium::TagList& tags) const;

 private:
  osmium::area::Assembler::config_type config_;
};

}  // namespace mirta::osm
