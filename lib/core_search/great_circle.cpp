/*
 * Haversine: `a` is the squared sine of half the central angle, which atan2 turns into the angle
 * before scaling by the Earth's mean radius.
 */
#include "core_search/great_circle.h"

#include <algorithm>
#include <cmath>

namespace mirta::core_search {

double great_circle_m(double lat_a, double lon_a, double lat_b, double lon_b) {
  const double phi_a = lat_a * kDegToRad;
  const double phi_b = lat_b * kDegToRad;
  const double d_phi = (lat_a - lat_b) * kDegToRad;
  const double d_lambda = (lon_a - lon_b) * kDegToRad;
  const double sin_phi = std::sin(d_phi / 2);
  const double sin_lambda = std::sin(d_lambda / 2);
  const double sin2_phi = sin_phi * sin_phi;
  const double sin2_lambda = sin_lambda * sin_lambda;
  const double a = sin2_phi + std::cos(phi_b) * std::cos(phi_a) * sin2_lambda;
  // Clamping 1 - a at zero keeps sqrt defined when rounding pushes `a` just past 1, as near
  // antipodal points.
  return 2 * std::atan2(std::sqrt(a), std::sqrt(std::max(1 - a, 0.0))) * kEarthRadiusM;
}

}  // namespace mirta::core_search
