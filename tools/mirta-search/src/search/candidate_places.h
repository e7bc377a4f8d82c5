// Where the candidates of an intersection stand in each of its posting lists, found
// after intersecting rather than carried through it: only rankings of many candidates
// need them, and carrying them costs every step of a merge a write of its own. Pure;
// each call uses its own buffers.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "search/lexical_bucket.h"

namespace mirta::search {

// `candidates`: ascending values held by every list of `lists` (as intersect_postings
// gives them). Fills `at` so that at[k * lists.size() + i] is the position of
// candidates[k] in lists[i], the same positions intersect_postings reports.
void place_candidates(std::span<const PostingsView> lists, std::span<const uint32_t> candidates,
                      std::vector<uint32_t>& at);

}  // namespace mirta::search
