// A document waiting for its surroundings: what the reading pass learned about one
// object (position and its own tags) before the areas that contain it are assembled.
// Plain value; thread-compatible.
#pragma once

#include <cstdint>
#include <string>

#include "layers.h"

namespace mirta::osm {

struct PendingDoc {
  uint64_t doc_id = 0;
  Layer layer = Layer::kPoi;
  uint8_t rank = 0;
  double lat = 0;
  double lon = 0;
  std::string name;
  // The object's own addr:* tags; empty when absent.
  std::string housenumber;
  std::string street;
  std::string place;  // addr:place, for addresses named after a place, not a street
  std::string postcode;
  std::string city;
  std::string country_code;  // normalized addr:country
  // Charging stations: their operator and network, shown after the name.
  std::string operator_name;
  std::string network;
};

// Document ids are stable across imports of the same data: the OSM id shifted left by
// four, the object type in bits 2-3 (node 0, way 1, relation 2) and the role of the
// document in bits 0-1, since one object can yield several documents.
enum class OsmType : uint8_t { kNode = 0, kWay = 1, kRelation = 2 };
enum class DocRole : uint8_t { kFeature = 0, kAddress = 1, kStreet = 2 };

constexpr uint64_t make_doc_id(OsmType type, int64_t osm_id, DocRole role) {
  return (static_cast<uint64_t>(osm_id) << 4) | (static_cast<uint64_t>(type) << 2) |
         static_cast<uint64_t>(role);
}

}  // namespace mirta::osm
