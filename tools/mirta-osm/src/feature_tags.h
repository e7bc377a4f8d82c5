// Which documents an OSM object's tags call for: a place or administrative area, a
// point of interest, a charging station, an address, a street. Pure functions over
// libosmium tag lists; thread-safe.
#pragma once

#include <optional>
#include <osmium/osm/tag.hpp>
#include <string_view>

#include "layers.h"

namespace mirta::osm {

struct FeatureTags {
  std::optional<Layer> place;  // from place=*
  std::optional<Layer> admin;  // boundary=administrative with its admin_level
  bool poi = false;            // a named point of interest (see kPoiKeys in the .cpp)
  bool charging_station = false;
  bool address = false;  // addr:housenumber
  bool street = false;   // a named highway of a kind that addresses refer to
  std::string_view name;
};

FeatureTags classify(const osmium::TagList& tags);

// True when any tag a document would be built from is not valid UTF-8.
bool has_invalid_utf8(const osmium::TagList& tags);

// Whether multipolygon relations, and closed ways, with these tags are assembled into
// areas: places, administrative boundaries and points of interest. Relations with an
// address are too; closed ways with an address and nothing else are placed by their
// ring instead.
bool relation_makes_area(const osmium::TagList& tags);
bool way_makes_area(const osmium::TagList& tags);

std::optional<Layer> place_layer(std::string_view place);
std::optional<Layer> admin_layer(std::string_view admin_level);

// How far from a place node its name still names the town around it, by kind.
double place_radius_m(std::string_view place);

}  // namespace mirta::osm
