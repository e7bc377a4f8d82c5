/*
 * Scores a candidate's nearness to the bias point: the haversine distance feeds a step bonus
 * (inside the radius, or within three radii) and a smooth closeness term. The two bound functions
 * use the same thresholds, so a caller can skip a candidate from its latitude alone when even the
 * best geographic terms cannot lift it high enough.
 */
#include "core_search/geo_bias.h"

#include "core_search/great_circle.h"

#include <algorithm>
#include <cmath>

namespace mirta::core_search {
namespace {

constexpr double kInsideRadiusBonus = 3;
constexpr double kNearRadiusBonus = 0.6;
constexpr double kRadiusMultiplier = 3;
constexpr double kDistanceScaleM = 1000;
// Metres along a meridian per degree of latitude, and slacks far above the rounding of
// a distance taken that way.
constexpr double kMetresPerDegree = kEarthRadiusM * kDegToRad;
constexpr double kMeridianSlack = 1e-6;
constexpr double kMeridianSlackM = 1e-3;

}  // namespace

double bias_distance_m(float candidate_latitude, float candidate_longitude,
                       const SearchBias& bias) {
  return great_circle_m(candidate_latitude, candidate_longitude, bias.near_latitude,
                        bias.near_longitude);
}

double meridian_distance_bound_m(float candidate_latitude, const SearchBias& bias) {
  const double along = std::abs(double{candidate_latitude} - bias.near_latitude) * kMetresPerDegree;
  // Shrinks the meridian distance both relatively and absolutely so it stays below the haversine
  // result despite rounding; one degree gives about 111194.9 m, less about 0.11 m and then 0.001
  // m.
  return along * (1 - kMeridianSlack) - kMeridianSlackM;
}

double add_geographic_terms(double score, float candidate_latitude, float candidate_longitude,
                            const SearchBias& bias) {
  const double d = bias_distance_m(candidate_latitude, candidate_longitude, bias);
  if (d <= bias.near_radius_m) {
    score += kInsideRadiusBonus;
  } else if (d <= kRadiusMultiplier * bias.near_radius_m) {
    score += kNearRadiusBonus;
  }
  // Closeness term: 1 at the point itself, 0.5 at 1000 m, 0.1 at 9000 m.
  score += 1 / (1 + d / kDistanceScaleM);
  return score;
}

double geographic_terms_bound(double distance_m, const SearchBias& bias) {
  // The closeness term comes first here, unlike in add_geographic_terms.
  double bound = 1 / (1 + distance_m / kDistanceScaleM);
  if (distance_m <= bias.near_radius_m) {
    bound += kInsideRadiusBonus;
  } else if (distance_m <= kRadiusMultiplier * bias.near_radius_m) {
    bound += kNearRadiusBonus;
  }
  return bound;
}

}  // namespace mirta::core_search
