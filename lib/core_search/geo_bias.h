// The geographic terms of a candidate's score: haversine distance to the bias point,
// the radius bonuses and the closeness term. Pure; thread-safe.
#pragma once

#include "core_search/scoring.h"

namespace mirta::core_search {

// Great-circle distance in metres between a candidate (degrees, single precision,
// widened exactly) and the bias point.
double bias_distance_m(float candidate_latitude, float candidate_longitude, const SearchBias& bias);

// `score` plus the radius bonus and then the closeness term, added in that order so
// that every caller rounds identically.
double add_geographic_terms(double score, float candidate_latitude, float candidate_longitude,
                            const SearchBias& bias);

// A lower bound of bias_distance_m from the candidate's latitude alone: the distance
// along the meridian, a little less to cover rounding. Cheap: no trigonometry. NaN for
// a NaN latitude.
double meridian_distance_bound_m(float candidate_latitude, const SearchBias& bias);

// The most the geographic terms add for any candidate at least `distance_m` from the
// bias point: both terms only fall with the distance. Not rounded as the score is.
double geographic_terms_bound(double distance_m, const SearchBias& bias);

}  // namespace mirta::core_search
