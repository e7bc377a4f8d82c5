// Country facts the documents need: the packed attr3 code of an ISO 3166-1 alpha-2
// code, and on which side of the street name a country writes the house number.
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirta::osm {

// "de", " DE" -> "DE"; empty when the value is not two ASCII letters.
std::string normalize_country_code(std::string_view value);

// (first - 'A') * 26 + (second - 'A') of a normalized code, as the sample data packs
// it ("DE" -> 82); nothing for anything else.
std::optional<uint16_t> pack_country_code(std::string_view code);

// True where people write "Hauptstraße 5" (number after the street): much of
// continental Europe and Latin America; false elsewhere and for unknown countries,
// where "5 Main Street" is the custom.
bool house_number_after_street(std::string_view code);

}  // namespace mirta::osm
