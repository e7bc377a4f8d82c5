// Weights of the text part of a candidate's score, shared by the plain and the
// prepared scorer so both compute the same value.
#pragma once

#include <algorithm>
#include <cstddef>

namespace mirta::core_search {

inline constexpr double kWholeQueryBonus = 10;
inline constexpr double kInOrderBonus = 5;
inline constexpr double kRepetitionStep = 0.35;
inline constexpr size_t kRepetitionCap = 4;
inline constexpr double kLengthDivisor = 180;
inline constexpr double kLengthPenaltyCap = 3;

// Bonus for a query token the candidate holds `count` times.
inline double repetition_bonus(size_t count) {
  return kRepetitionStep * static_cast<double>(std::min(count - 1, kRepetitionCap));
}

inline double length_penalty(size_t chars) {
  return std::min(static_cast<double>(chars) / kLengthDivisor, kLengthPenaltyCap);
}

}  // namespace mirta::core_search
