/*
 * Filters what libosmium assembles into areas and assembles it. new_relation accepts multipolygon
 * or boundary relations whose tags pass relation_makes_area and that have at least one way member.
 * complete_relation assembles each accepted relation once its member ways are available, and
 * after_way assembles qualifying closed ways directly. All results go into the manager's buffer.
 * An invalid member location leaves the object without an area instead of stopping the read.
 */
#include "area_manager.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "feature_tags.h"

namespace mirta::osm {

AreaManager::AreaManager() {
  // A relation that does not assemble still arrives, without rings, to be counted.
  config_.create_empty_areas = true;
}

bool AreaManager::new_relation(const osmium::Relation& relation) const {
  const char* type = relation.tags()["type"];
  if (type == nullptr ||
      (std::strcmp(type, "multipolygon") != 0 && std::strcmp(type, "boundary") != 0))
    return false;
  if (!relation_makes_area(relation.tags())) return false;
  return std::any_of(
      relation.members().cbegin(), relation.members().cend(),
      [](const osmium::RelationMember& m) { return m.type() == osmium::item_type::way; });
}

void AreaManager::complete_relation(const osmium::Relation& relation) {
  std::vector<const osmium::Way*> ways;
  ways.reserve(relation.members().size());
  for (const auto& member : relation.members()) {
    // Members whose ref is 0 are not looked up; only the remaining ways are handed to the
    // assembler.
    if (member.ref() != 0) ways.push_back(this->get_member_way(member.ref()));
  }
  try {
    osmium::area::Assembler assembler{config_};
    assembler(relation, ways, this->buffer());
  } catch (const osmium::invalid_location&) {
    // Left without an area; counted as broken by the caller's handler.
  }
}

bool AreaManager::assembles_way(const osmium::TagList& tags) const {
  return way_makes_area(tags) && !tags.has_tag("area", "no");
}

void AreaManager::after_way(const osmium::Way& way) {
  // A closed ring needs at least four nodes, the first repeated as the last, so three or fewer
  // cannot enclose anything.
  if (way.nodes().size() <= 3) return;
  try {
    // Ways with an end node lacking a location are dropped before their ends are compared.
    if (!way.nodes().front().location() || !way.nodes().back().location()) return;
    if (!way.ends_have_same_location() || !assembles_way(way.tags())) return;
    osmium::area::Assembler assembler{config_};
    assembler(way, this->buffer());
    // Lets buffered areas reach the callback once the buffer fills, rather than all at the end.
    this->possibly_flush();
  } catch (const osmium::invalid_location&) {
  }
}

}  // namespace mirta::osm
