// The layer (attr1) and rank (attr2) codes of the documents mirta-osm writes, and the
// reasons it skips objects. Plain constants and pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

namespace mirta::osm {

// attr1: what kind of thing a document names. The numbers are part of the output
// format (README: "Serving your own region from OpenStreetMap"); never renumber.
enum class Layer : uint8_t {
  kCountry = 1,          // admin_level 2, place=country
  kRegion = 2,           // admin_level 3-5, place=state/province/region
  kCounty = 3,           // admin_level 6-7, place=county/district
  kCity = 4,             // admin_level 8, place=city/town/municipality
  kVillage = 5,          // place=village/hamlet/isolated_dwelling
  kSuburb = 6,           // admin_level 9-10, place=suburb/quarter/neighbourhood/borough
  kLocality = 7,         // other named places: locality, island, square, farm
  kStreet = 8,           // named highways, merged per street and city
  kAddress = 9,          // addr:housenumber on nodes, ways and areas
  kPoi = 10,             // named points of interest
  kChargingStation = 11  // amenity=charging_station, also in the charger overlay
};
inline constexpr int kLayerSlots = 12;  // indexable by the enum's value

std::string_view layer_name(Layer layer);

// attr2: importance, 0..255, higher for things more people look for. Base value per
// layer; places with a population tag gain up to 30 more (5 per power of ten).
uint8_t layer_rank(Layer layer);
uint8_t rank_with_population(Layer layer, std::string_view population_tag);

enum class SkipReason : uint8_t {
  kBadLocation,         // missing or out-of-range coordinates
  kBrokenMultipolygon,  // a relation or closed way that does not assemble into an area
  kInvalidUtf8,         // a tag value the document would use is not valid UTF-8
  kAddressWithoutStreet,
  kNegativeId,  // ids below zero come from unsaved editor files, not from extracts
};
inline constexpr int kSkipReasonCount = 5;

std::string_view skip_reason_name(SkipReason reason);

}  // namespace mirta::osm
