#include "search/candidate_places.h"

#include "search/candidates.h"

namespace mirta::search {

void place_candidates(std::span<const PostingsView> lists, std::span<const uint32_t> candidates,
                      std::vector<uint32_t>& at) {
  const size_t stride = lists.size();
  at.resize(candidates.size() * stride);
  for (size_t i = 0; i < stride; ++i) {
    const PostingsView& list = lists[i];
    uint32_t* slot = at.data() + i;
    // Candidates ascend, so each one lies at or after where the last was found: doubling
    // steps from there cost little whether the list is dense in candidates or not.
    size_t j = 0;
    for (const uint32_t c : candidates) {
      j = gallop_in(list, j, c);
      *slot = static_cast<uint32_t>(j);
      slot += stride;
      ++j;
    }
  }
}

}  // namespace mirta::search
