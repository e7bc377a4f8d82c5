// Streets as people know them: the ways of one street (same name, in the same town,
// touching or a short gap apart) become one street at a point on it. Pure function
// over one partition of segments; thread-compatible.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "spill.h"

namespace mirta::osm {

// Ways further apart than this are different streets even with one name and town.
inline constexpr double kStreetGapM = 100.0;

struct MergedStreet {
  uint64_t doc_id = 0;  // the smallest of its ways' document ids: stable across imports
  std::string name;     // as the longest way writes it
  LonLat position;      // halfway along its longest way
  size_t segments = 0;
};

// Groups `segments` by name (ignoring case) and by `town_of` the middle of each way,
// then joins the ways of a group that lie within `max_gap_m` of each other, directly
// or through others. Output order follows the first way of each street.
std::vector<MergedStreet> merge_streets(const std::vector<StreetSegment>& segments,
                                        const std::function<std::string(LonLat)>& town_of,
                                        double max_gap_m = kStreetGapM);

}  // namespace mirta::osm
