/*
 * Implements the reference scan, which stops as soon as the limit is reached.
 */
#include "data/charger_box.h"

namespace mirta {

void select_in_box_linear(std::span<const ChargerPosition> positions, const ChargerBox& box,
                          size_t limit, std::vector<size_t>& out) {
  // Needed: with a limit of 0, stop would equal the starting size and never be hit, so every match
  // would be appended.
  if (limit == 0) return;
  const size_t stop = out.size() + limit;
  for (size_t i = 0; i < positions.size(); ++i) {
    if (!in_box(positions[i], box)) continue;
    out.push_back(i);
    if (out.size() == stop) break;
  }
}

}  // namespace mirta
