// The places of a token's impact list whose documents hold it more than once, from the
// byte per place beside the list (zero: once): mostly zero, so they are checked sixteen
// at a time. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace mirta::search {

// Appends to `out` the places (indexes into `repeats`) of its non-zero bytes, ascending.
// False, with `out` holding more than `most` places, as soon as it would pass `most`.
bool append_repeat_places(std::span<const std::byte> repeats, size_t most,
                          std::vector<uint32_t>& out);

}  // namespace mirta::search
