/*
 * Assembles the display text of a document from its own tags and the places that contain it. Each
 * layer picks its parts in order. TextParts joins them with ", ", dropping blank parts and any
 * part whose case-folded form equals one already added, and keeps the first spelling.
 */
#include "text_parts.h"

#include <algorithm>

#include "core_search/unicode_text.h"
#include "country.h"

namespace mirta::osm {
namespace {

std::string_view trimmed(std::string_view s) { return trim_blanks(s); }

// Case-insensitive substring test, done by fully folding both sides first.
bool contains_folded(std::string_view haystack, std::string_view needle) {
  return core_search::lowercase_full(haystack).find(core_search::lowercase_full(needle)) !=
         std::string::npos;
}

std::string postcode_and_city(std::string_view postcode, std::string_view city) {
  // Joins the two as "10115 Berlin"; when one side is blank, returns the other alone, trimmed.
  if (trimmed(postcode).empty()) return std::string(trimmed(city));
  if (trimmed(city).empty()) return std::string(trimmed(postcode));
  return std::string(trimmed(postcode)) + " " + std::string(trimmed(city));
}

// The part that locates an object by its address, if it has one.
std::string own_address(const PendingDoc& doc, std::string_view country_code) {
  // The street tag wins, and the place tag stands in for it when the street is blank. Without
  // either, even a house number gives no address part.
  const std::string_view way =
      trimmed(doc.street).empty() ? trimmed(doc.place) : trimmed(doc.street);
  if (way.empty()) return {};
  return street_and_number(way, doc.housenumber, country_code);
}

// City, region and country; the city (with postcode) from the object's own tags when
// it has them.
void add_surroundings(TextParts& parts, const PendingDoc& doc, const PlaceContext& context,
                      bool with_postcode) {
  // The object's own city is used unless it is blank; a blank or repeated result is then dropped
  // by TextParts::add.
  const std::string_view city = trimmed(doc.city).empty() ? context.city : doc.city;
  parts.add(with_postcode ? postcode_and_city(doc.postcode, city) : std::string(city));
  parts.add(context.region);
  parts.add(context.country);
}

}  // namespace

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

void TextParts::add(std::string_view part) {
  part = trimmed(part);
  if (part.empty()) return;
  std::string folded = core_search::lowercase_full(part);
  // A linear search is enough for the few parts of one text; for example, adding "berlin" after
  // "Berlin" changes nothing.
  if (std::find(folded_.begin(), folded_.end(), folded) != folded_.end()) return;
  if (!joined_.empty()) joined_ += ", ";
  joined_ += part;
  if (folded_.empty()) folded_.reserve(6);  // a text has a handful of parts
  folded_.push_back(std::move(folded));
}

std::string street_and_number(std::string_view street, std::string_view number,
                              std::string_view country_code) {
  street = trimmed(street);
  number = trimmed(number);
  if (number.empty()) return std::string(street);
  if (street.empty()) return std::string(number);
  // house_number_after_street chooses the order from the country code, which may be empty.
  if (house_number_after_street(country_code))
    return std::string(street) + " " + std::string(number);
  return std::string(number) + " " + std::string(street);
}

std::string document_text(const PendingDoc& doc, const PlaceContext& context) {
  // The document's own country code wins over the one from its surroundings.
  const std::string_view code =
      doc.country_code.empty() ? context.country_code : std::string_view(doc.country_code);
  TextParts parts;
  switch (doc.layer) {
    case Layer::kAddress:
      parts.add(own_address(doc, code));
      add_surroundings(parts, doc, context, true);
      break;
    case Layer::kStreet:
      parts.add(doc.name);
      add_surroundings(parts, doc, context, false);
      break;
    case Layer::kPoi:
    case Layer::kChargingStation: {
      const bool station = doc.layer == Layer::kChargingStation;
      // A nameless charging station is called "Charging station"; a nameless POI gets an empty
      // part, which add skips.
      parts.add(!trimmed(doc.name).empty() ? doc.name
                : station                  ? std::string("Charging station")
                                           : std::string());
      // "IONITY Musterstadt" already says who runs it.
      for (const std::string* who : {&doc.operator_name, &doc.network}) {
        // Each one is checked against the text joined so far, so an operator contained in the
        // name, or a network equal to the operator, is not added again.
        if (!trimmed(*who).empty() && !contains_folded(parts.join(), *who)) parts.add(*who);
      }
      parts.add(own_address(doc, code));
      // The postcode is shown only for objects that have a house number.
      add_surroundings(parts, doc, context, !trimmed(doc.housenumber).empty());
      break;
    }
    case Layer::kSuburb:
    case Layer::kLocality:
    case Layer::kVillage:
    case Layer::kCity:
    case Layer::kCounty:
    case Layer::kRegion:
      parts.add(doc.name);
      // Places smaller than a town are found by the town they belong to.
      if (doc.layer == Layer::kSuburb || doc.layer == Layer::kLocality ||
          doc.layer == Layer::kVillage) {
        parts.add(context.city);
      }
      parts.add(context.region);
      parts.add(context.country);
      break;
    case Layer::kCountry:
      // A country stands alone, without any region or country from its context.
      parts.add(doc.name);
      break;
  }
  return std::move(parts).join();
}

}  // namespace mirta::osm
