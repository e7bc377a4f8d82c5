#include "core_search/geo_bias.h"

#include <algorithm>
#include <cmath>

namespace mirta::core_search {
namespace {

constexpr double kEarthRadiusM = 6371000;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kInsideRadiusBonus = 3;
constexpr double kNearRadiusBonus = 0.6;
constexpr double kRadiusMultiplier = 3;
constexpr double kDistanceScaleM = 1000;

}  // namespace

double bias_distance_m(float candidate_latitude, float candidate_longitude,
                       const SearchBias& bias) {
  const double lat = candidate_latitude;
  const double lon = candidate_longitude;
  const double phi_c = lat * kDegToRad;
  const double phi_n = bias.near_latitude * kDegToRad;
  const double d_phi = (lat - bias.near_latitude) * kDegToRad;
  const double d_lambda = (lon - bias.near_longitude) * kDegToRad;
  const double sin_phi = std::sin(d_phi / 2);
  const double sin_lambda = std::sin(d_lambda / 2);
  const double sin2_phi = sin_phi * sin_phi;
  const double sin2_lambda = sin_lambda * sin_lambda;
  const double a = sin2_phi + std::cos(phi_n) * std::cos(phi_c) * sin2_lambda;
  return 2 * std::atan2(std::sqrt(a), std::sqrt(std::max(1 - a, 0.0))) * kEarthRadiusM;
}

double add_geographic_terms(double score, float candidate_latitude, float candidate_longitude,
                            const SearchBias& bias) {
  const double d = bias_distance_m(candidate_latitude, candidate_longitude, bias);
  if (d <= bias.near_radius_m) {
    score += kInsideRadiusBonus;
  } else if (d <= kRadiusMultiplier * bias.near_radius_m) {
    score += kNearRadiusBonus;
  }
  score += 1 / (1 + d / kDistanceScaleM);
  return score;
}

}  // namespace mirta::core_search
