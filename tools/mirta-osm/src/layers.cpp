/*
 * Switch tables give each Layer and SkipReason its display name and each Layer its base rank.
 * Values outside the enums fall through to "unknown" or 0. rank_with_population adds a population
 * bonus on top of the base rank.
 */
#include "layers.h"

#include <algorithm>
#include <cmath>

namespace mirta::osm {

std::string_view layer_name(Layer layer) {
  switch (layer) {
    case Layer::kCountry:
      return "country";
    case Layer::kRegion:
      return "region";
    case Layer::kCounty:
      return "county";
    case Layer::kCity:
      return "city";
    case Layer::kVillage:
      return "village";
    case Layer::kSuburb:
      return "suburb";
    case Layer::kLocality:
      return "locality";
    case Layer::kStreet:
      return "street";
    case Layer::kAddress:
      return "address";
    case Layer::kPoi:
      return "point of interest";
    case Layer::kChargingStation:
      return "charging station";
  }
  return "unknown";
}

uint8_t layer_rank(Layer layer) {
  switch (layer) {
    case Layer::kCountry:
      return 240;
    case Layer::kRegion:
      return 200;
    case Layer::kCounty:
      return 160;
    case Layer::kCity:
      return 140;
    case Layer::kVillage:
      return 90;
    case Layer::kSuburb:
      return 80;
    case Layer::kLocality:
      return 60;
    case Layer::kStreet:
      return 50;
    case Layer::kChargingStation:
      return 45;
    case Layer::kPoi:
      return 40;
    case Layer::kAddress:
      return 20;
  }
  return 0;
}

// Digits accumulate while spaces, commas and dots are skipped; any other character stops the scan.
// "12,345" gives 12345, and "1.5 million" gives 15.
uint8_t rank_with_population(Layer layer, std::string_view population_tag) {
  const uint8_t base = layer_rank(layer);
  uint64_t population = 0;
  // "12 345" and "12,345" are common; digits alone count.
  for (char c : population_tag) {
    if (c >= '0' && c <= '9') {
      population = population * 10 + static_cast<uint64_t>(c - '0');
      // The cap prevents overflow; the bonus is already at its maximum well below it.
      if (population > 10'000'000'000ULL) break;
    } else if (c != ' ' && c != ',' && c != '.') {
      break;
    }
  }
  // An unreadable tag gives 0 and keeps the base rank.
  if (population < 10) return base;
  // The bonus is 5 per digit after the first: 12345 has a floor log10 of 4, for a bonus of 20. It
  // reaches the limit of 30 at one million.
  const int bonus =
      std::min(30, static_cast<int>(5 * std::floor(std::log10(static_cast<double>(population)))));
  // A country (240) with the full bonus would reach 270, so the rank is clamped to 255.
  return static_cast<uint8_t>(std::min(255, base + bonus));
}

std::string_view skip_reason_name(SkipReason reason) {
  switch (reason) {
    case SkipReason::kBadLocation:
      return "missing or out-of-range coordinates";
    case SkipReason::kBrokenMultipolygon:
      return "broken multipolygon";
    case SkipReason::kInvalidUtf8:
      return "invalid UTF-8 in tags";
    case SkipReason::kAddressWithoutStreet:
      return "address without street or place";
    case SkipReason::kNegativeId:
      return "negative OSM id";
  }
  return "unknown";
}

}  // namespace mirta::osm
