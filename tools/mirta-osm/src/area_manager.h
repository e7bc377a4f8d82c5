// Decides which relations and closed ways libosmium assembles into areas, with one
// filter for each: closed ways that only carry an address are cheaper to place by
// their ring (WayHandler) than to assemble, while relations with an address have no
// other way in. Otherwise as libosmium's MultipolygonManager. One thread.
#pragma once

#include <osmium/area/assembler.hpp>
#include <osmium/osm/relation.hpp>
#include <osmium/osm/way.hpp>
#include <osmium/relations/relations_manager.hpp>
#include <osmium/tags/tags_filter.hpp>

namespace mirta::osm {

class AreaManager : public osmium::relations::RelationsManager<AreaManager, false, true, false> {
 public:
  AreaManager(osmium::TagsFilter relation_filter, osmium::TagsFilter way_filter);

  // Called by RelationsManager: multipolygon and boundary relations matching the filter.
  bool new_relation(const osmium::Relation& relation) const;
  void complete_relation(const osmium::Relation& relation);
  void after_way(const osmium::Way& way);

  // True when `after_way` assembles this closed way's tags into an area.
  bool assembles_way(const osmium::TagList& tags) const;

 private:
  osmium::area::Assembler::config_type config_;
  osmium::TagsFilter relation_filter_;
  osmium::TagsFilter way_filter_;
};

}  // namespace mirta::osm
