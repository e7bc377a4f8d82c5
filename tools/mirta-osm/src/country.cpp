/*
 * Normalizes, packs and looks up two-letter country codes. The table must stay sorted because
 * house_number_after_street searches it with binary search.
 */
#include "country.h"

#include <algorithm>
#include <array>

namespace mirta::osm {
namespace {

// Sorted: countries that put the house number after the street name.
constexpr std::array<std::string_view, 46> kNumberAfterStreet = {
    "AD", "AR", "AT", "BA", "BE", "BG", "BO", "BR", "BY", "CH", "CL", "CO", "CZ", "DE", "DK", "EE",
    "ES", "FI", "GR", "HR", "HU", "IS", "IT", "LI", "LT", "LV", "ME", "MK", "MX", "NL", "NO", "PE",
    "PL", "PT", "PY", "RO", "RS", "RU", "SE", "SI", "SK", "SM", "TR", "UA", "UY", "VE"};

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// Only spaces are trimmed, not tabs, and lowercase is uppercased. " de " becomes "DE", while "DEU"
// or "D1" gives an empty string.
std::string normalize_country_code(std::string_view value) {
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  if (value.size() != 2 || !ascii_letter(value[0]) || !ascii_letter(value[1])) return {};
  return {ascii_upper(value[0]), ascii_upper(value[1])};
}

std::optional<uint16_t> pack_country_code(std::string_view code) {
  if (code.size() != 2 || code[0] < 'A' || code[0] > 'Z' || code[1] < 'A' || code[1] > 'Z')
    return std::nullopt;
  // Example: "DE" is 3 * 26 + 4 = 82. Values run from 0 for "AA" to 675 for "ZZ".
  return static_cast<uint16_t>((code[0] - 'A') * 26 + (code[1] - 'A'));
}

bool house_number_after_street(std::string_view code) {
  // Expects an uppercase code; a lowercase or empty code is not found and gives false.
  return std::binary_search(kNumberAfterStreet.begin(), kNumberAfterStreet.end(), code);
}

}  // namespace mirta::osm
