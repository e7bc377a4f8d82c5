// Sorting many 32-bit values (document numbers) by their digits instead of comparing
// them: a few passes that each stream the values once, where a comparison sort pays a
// mispredicted branch per comparison. Small inputs go to std::sort. Pure.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mirta::search {

// Sorts `values` ascending; `scratch` is a buffer this resizes (kept by the caller so
// that it is not allocated again).
inline void radix_sort(std::vector<uint32_t>& values, std::vector<uint32_t>& scratch) {
  // Below this, std::sort costs less than clearing and summing the counts.
  constexpr size_t kRadixFrom = 2048;
  constexpr unsigned kDigitBits = 11;
  constexpr uint32_t kDigits = uint32_t{1} << kDigitBits;
  if (values.size() < kRadixFrom) {
    std::sort(values.begin(), values.end());
    return;
  }
  uint32_t highest = 0;
  for (const uint32_t v : values) highest = std::max(highest, v);
  scratch.resize(values.size());
  std::array<uint32_t, kDigits> counts;
  // Least significant digit first: each pass keeps the order of the one before among
  // equal digits. Digits above the highest value are all zero and need no pass.
  for (unsigned shift = 0; shift < 32 && (highest >> shift) != 0; shift += kDigitBits) {
    counts.fill(0);
    for (const uint32_t v : values) ++counts[(v >> shift) & (kDigits - 1)];
    uint32_t sum = 0;
    for (uint32_t& c : counts) {
      const uint32_t n = c;
      c = sum;
      sum += n;
    }
    for (const uint32_t v : values) scratch[counts[(v >> shift) & (kDigits - 1)]++] = v;
    values.swap(scratch);
  }
}

}  // namespace mirta::search
