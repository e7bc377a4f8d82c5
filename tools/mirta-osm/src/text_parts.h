// Document texts as people write them: comma-separated parts, most specific first,
// with no empty and no repeated parts ("Berlin, Berlin" becomes "Berlin").
// Plain values; thread-compatible.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pending_doc.h"

namespace mirta::osm {

// The named areas and places that contain a point, from the smallest kind up. Views
// into the AreaIndex that made it (or the caller's strings), valid as long as those.
struct PlaceContext {
  std::string_view suburb;
  std::string_view city;
  std::string_view county;
  std::string_view region;
  std::string_view country;
  std::string_view country_code;  // normalized ISO 3166-1 alpha-2, or empty
};

// Tag values are trimmed of ASCII blanks only: other White_Space at their edges is rare,
// and looking up Unicode properties per character cost a fifth of the resolve pass.
std::string_view trim_blanks(std::string_view s);

class TextParts {
 public:
  // Adds a part unless it is blank or equals one already added, ignoring case.
  void add(std::string_view part);
  // The parts separated by ", ".
  const std::string& join() const& { return joined_; }
  std::string join() && { return std::move(joined_); }

 private:
  std::string joined_;
  std::vector<std::string> folded_;
};

// "Hauptstraße 5" or "5 Main Street" by the country's custom; either alone when the
// other is empty.
std::string street_and_number(std::string_view street, std::string_view number,
                              std::string_view country_code);

// The text of a pending document in its surroundings. The object's own addr:* tags
// win over what contains it.
std::string document_text(const PendingDoc& doc, const PlaceContext& context);

}  // namespace mirta::osm
