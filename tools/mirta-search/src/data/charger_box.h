// A station's position, the lat/lon box a query asks for, the rule that decides
// whether one lies in the other, and the plain scan that applies the rule in store
// order. The scan is the reference every faster path must agree with.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace mirta {

struct ChargerPosition {
  double lat;
  double lon;
};

struct ChargerBox {
  double min_lat;
  double max_lat;
  double min_lon;
  double max_lon;
};

// Plain IEEE comparisons: inclusive edges, false for any NaN, no wrapping at 180.
inline bool in_box(const ChargerPosition& p, const ChargerBox& box) {
  // '&' rather than '&&': the tests have no side effects, and one branch per station
  // instead of four keeps a scan from stalling on mispredictions.
  return (p.lat >= box.min_lat) & (p.lat <= box.max_lat) & (p.lon >= box.min_lon) &
         (p.lon <= box.max_lon);
}

// True when no position at all can lie in the box: a NaN bound or a minimum above
// its maximum.
inline bool box_is_empty(const ChargerBox& box) {
  return !(box.min_lat <= box.max_lat) || !(box.min_lon <= box.max_lon);
}

// Appends to `out` the indexes of the first `limit` positions in the box, ascending,
// examining no position after the last one taken.
void select_in_box_linear(std::span<const ChargerPosition> positions, const ChargerBox& box,
                          size_t limit, std::vector<size_t>& out);

}  // namespace mirta
