/*
 * Maps OSM tags to document kinds and layers. classify scans the tags once, remembering name,
 * place, boundary, admin level, highway and house number. It derives the point-of-interest, admin
 * and street flags after the loop, once all needed tags are known. way_makes_area and
 * relation_makes_area reuse the point-of-interest test to decide which geometries get assembled.
 */
#include "feature_tags.h"

#include <array>
#include <charconv>
#include <cstring>

#include "base/utf8.h"

namespace mirta::osm {
namespace {

// Any named object with one of these keys is a point of interest.
constexpr std::array<std::string_view, 8> kPoiKeys = {"amenity", "shop",  "tourism",  "leisure",
                                                      "office",  "craft", "historic", "healthcare"};

// Only some values of these keys: travel hubs people search for by name.
struct KeyValue {
  std::string_view key;
  std::string_view value;
};
constexpr std::array<KeyValue, 6> kPoiTags = {{{"aeroway", "aerodrome"},
                                               {"aeroway", "terminal"},
                                               {"railway", "station"},
                                               {"railway", "halt"},
                                               {"public_transport", "station"},
                                               {"amenity", "ferry_terminal"}}};

// Highways that carry addresses: roads, not paths or tracks.
constexpr std::array<std::string_view, 16> kStreetHighways = {
    "motorway",       "trunk",         "primary",    "secondary", "tertiary", "unclassified",
    "residential",    "living_street", "pedestrian", "service",   "road",     "primary_link",
    "secondary_link", "tertiary_link", "trunk_link", "busway"};

// Tag values a document may use; any other invalid UTF-8 is harmless to us.
bool is_text_key(std::string_view key) {
  // Covers name, operator, network and every addr:* key; only these values are checked for UTF-8.
  return key == "name" || key == "operator" || key == "network" || key.starts_with("addr:");
}

// A tag that makes a named object a point of interest.
bool is_poi_tag(std::string_view key, std::string_view value) {
  // Any value of a kPoiKeys key matches; kPoiTags then needs the exact key and value.
  for (std::string_view poi_key : kPoiKeys) {
    if (key == poi_key) return true;
  }
  for (const KeyValue& kv : kPoiTags) {
    if (key == kv.key && value == kv.value) return true;
  }
  return false;
}

}  // namespace

std::optional<Layer> place_layer(std::string_view place) {
  if (place == "country") return Layer::kCountry;
  if (place == "state" || place == "province" || place == "region") return Layer::kRegion;
  if (place == "county" || place == "district") return Layer::kCounty;
  if (place == "city" || place == "town" || place == "municipality") return Layer::kCity;
  if (place == "village" || place == "hamlet" || place == "isolated_dwelling")
    return Layer::kVillage;
  if (place == "suburb" || place == "quarter" || place == "neighbourhood" || place == "borough" ||
      place == "city_block")
    return Layer::kSuburb;
  if (place == "locality" || place == "island" || place == "islet" || place == "square" ||
      place == "farm" || place == "archipelago")
    return Layer::kLocality;
  // Unlisted values, including an empty one, give no layer.
  return std::nullopt;
}

std::optional<Layer> admin_layer(std::string_view admin_level) {
  int level = 0;
  const auto [end, ec] =
      std::from_chars(admin_level.data(), admin_level.data() + admin_level.size(), level);
  // from_chars must consume the whole value: "8" maps, while "8;9", " 8" or an empty value give
  // nothing.
  if (ec != std::errc() || end != admin_level.data() + admin_level.size()) return std::nullopt;
  if (level == 2) return Layer::kCountry;
  if (level >= 3 && level <= 5) return Layer::kRegion;
  if (level >= 6 && level <= 7) return Layer::kCounty;
  if (level == 8) return Layer::kCity;
  if (level >= 9 && level <= 10) return Layer::kSuburb;
  // Level 1, and any level above 10, fills no layer.
  return std::nullopt;
}

double place_radius_m(std::string_view place) {
  if (place == "city") return 15000;
  if (place == "town" || place == "municipality") return 6000;
  if (place == "village") return 2500;
  if (place == "hamlet" || place == "isolated_dwelling") return 1000;
  // Any other value gets 1500 m.
  return 1500;  // suburbs and quarters
}

FeatureTags classify(const osmium::TagList& tags) {
  // One pass over the tags: most objects have a few, and looking each key up anew
  // cost more than all else the reading pass does.
  FeatureTags out;
  std::string_view highway;
  bool administrative = false;
  std::string_view admin_level;
  bool poi_tag = false;
  for (const osmium::Tag& tag : tags) {
    const std::string_view key = tag.key();
    const std::string_view value = tag.value();
    // A repeated key overwrites: the last value of name, place, boundary, admin_level or highway
    // wins.
    if (key == "name") {
      out.name = value;
    } else if (key == "place") {
      out.place = place_layer(value);
    } else if (key == "boundary") {
      // A later boundary tag with another value resets this to false.
      administrative = value == "administrative";
    } else if (key == "admin_level") {
      admin_level = value;
    } else if (key == "highway") {
      highway = value;
    } else if (key == "addr:housenumber") {
      out.address = true;
    } else {
      // Keys matched by an earlier branch never reach the point-of-interest test, so place or
      // highway tags cannot make a point of interest. amenity=charging_station also sets poi_tag,
      // but the flag below overrides it.
      if (key == "amenity" && value == "charging_station") out.charging_station = true;
      poi_tag |= is_poi_tag(key, value);
    }
  }
  // admin_level without boundary=administrative, or the reverse, gives no admin layer.
  if (administrative && !admin_level.empty()) out.admin = admin_layer(admin_level);
  out.poi = !out.charging_station && !out.name.empty() && poi_tag;
  if (!out.name.empty() && !highway.empty()) {
    // Only a named highway of a listed kind is a street.
    for (std::string_view h : kStreetHighways) out.street |= h == highway;
  }
  return out;
}

bool has_invalid_utf8(const osmium::TagList& tags) {
  for (const osmium::Tag& tag : tags) {
    if (is_text_key(tag.key()) && !is_valid_utf8(tag.value())) return true;
  }
  return false;
}

bool is_area_tag(std::string_view key, std::string_view value) {
  // A boundary key decides on its own here, so a non-administrative boundary is no area tag. Any
  // place value counts, even one place_layer does not map.
  if (key == "boundary") return value == "administrative";
  return key == "place" || is_poi_tag(key, value);
}

bool way_makes_area(const osmium::TagList& tags) {
  for (const osmium::Tag& tag : tags) {
    if (is_area_tag(tag.key(), tag.value())) return true;
  }
  return false;
}

bool relation_makes_area(const osmium::TagList& tags) {
  for (const osmium::Tag& tag : tags) {
    const std::string_view key = tag.key();
    // Differs from way_makes_area only in accepting addr:housenumber.
    if (key == "addr:housenumber" || is_area_tag(key, tag.value())) return true;
  }
  return false;
}

}  // namespace mirta::osm
