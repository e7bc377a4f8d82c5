// In-memory form of the six messages of package mirta_search. Plain records with
// one member per field, in field-number order; a member equal to its default is
// indistinguishable from an absent field. Encode/decode live in proto/codec.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mirta::proto {

struct SearchLocationsRequest {
  std::string query;
  int32_t limit = 0;
  double near_latitude = 0;
  double near_longitude = 0;
  double near_radius_m = 0;
};

struct SearchHit {
  uint64_t id = 0;
  int32_t attr1 = 0;
  int32_t attr2 = 0;
  int32_t attr3 = 0;
  double latitude = 0;
  double longitude = 0;
  std::string text;
  double score = 0;
};

struct SearchLocationsResponse {
  std::vector<SearchHit> hits;
};

struct ChargingStationBoxRequest {
  double min_longitude = 0;
  double min_latitude = 0;
  double max_longitude = 0;
  double max_latitude = 0;
  int32_t max_results = 0;
};

// `Label` is std::string here; the codec also encodes a form that views its label
// where it is kept (MapChargingStationView in proto/codec.h).
template <class Label>
struct BasicMapChargingStation {
  int64_t id = 0;
  double latitude = 0;
  double longitude = 0;
  Label label;
  double power_kw = 0;
};
using MapChargingStation = BasicMapChargingStation<std::string>;

struct ChargingStationBoxResponse {
  std::vector<MapChargingStation> stations;
};

}  // namespace mirta::proto
