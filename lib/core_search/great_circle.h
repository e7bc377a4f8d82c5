// Great-circle distance on a sphere of the Earth's mean radius: the one measure the
// search bias and the charging station queries share. Pure; thread-safe.
#pragma once

namespace mirta::core_search {

inline constexpr double kEarthRadiusM = 6371000;
inline constexpr double kDegToRad = 0.017453292519943295;

// Haversine distance in metres from point a to point b (degrees). Any NaN gives NaN;
// longitudes need not be normalised.
double great_circle_m(double lat_a, double lon_a, double lat_b, double lon_b);

}  // namespace mirta::core_search
