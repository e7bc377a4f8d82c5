// In-memory form of the messages of package mirta_search. Plain records with
// one member per field, in field-number order; a member equal to its default is
// indistinguishable from an absent field. Encode/decode live in proto/codec.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirta::proto {

// Inclusive bounds in degrees; west > east crosses the antimeridian.
struct BoundingBox {
  double west = 0;
  double south = 0;
  double east = 0;
  double north = 0;
};

struct SearchLocationsRequest {
  std::string query;
  int32_t limit = 0;
  double near_latitude = 0;
  double near_longitude = 0;
  double near_radius_m = 0;
  // Filters and typo tolerance, fields 16 to 19; `within` is a message, so it has presence.
  std::vector<int32_t> attr1_in;
  std::vector<int32_t> attr3_in;
  std::optional<BoundingBox> within;
  bool fuzzy = false;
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
  std::string corrected_query;
};

// The station filters every charging station request carries, as fields 16..21. A
// decoder keeps at most kMaxFilterEntries + 1 entries of a list: enough for the handler
// to refuse a longer one, without letting one request hold millions of strings.
struct ChargerFilterFields {
  static constexpr size_t kMaxFilterEntries = 64;
  double min_power_kw = 0;
  bool fast_dc_only = false;
  bool fast_ac_only = false;
  std::vector<std::string> plug_types;
  std::vector<std::string> operators;
  std::vector<std::string> networks;
};

struct ChargingStationBoxRequest {
  double min_longitude = 0;
  double min_latitude = 0;
  double max_longitude = 0;
  double max_latitude = 0;
  int32_t max_results = 0;
  ChargerFilterFields filter;
  bool with_total = false;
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
  uint64_t total = 0;
};

struct NearestChargingStationsRequest {
  double latitude = 0;
  double longitude = 0;
  int32_t limit = 0;
  double max_distance_m = 0;
  ChargerFilterFields filter;
};

struct ChargingStationsAlongRouteRequest {
  std::vector<double> latitudes;
  std::vector<double> longitudes;
  double corridor_m = 0;
  int32_t limit = 0;
  ChargerFilterFields filter;
};

struct NearbyChargingStation {
  int64_t id = 0;
  double latitude = 0;
  double longitude = 0;
  std::string label;
  double power_kw = 0;
  double distance_m = 0;
  double along_m = 0;
};

struct NearbyChargingStationsResponse {
  std::vector<NearbyChargingStation> stations;
};

struct ChargingStationClustersRequest {
  double min_longitude = 0;
  double min_latitude = 0;
  double max_longitude = 0;
  double max_latitude = 0;
  int32_t zoom = 0;
  ChargerFilterFields filter;
};

struct ChargingStationCluster {
  uint64_t count = 0;
  double latitude = 0;
  double longitude = 0;
  double max_power_kw = 0;
  int64_t station_id = 0;
  uint32_t cell_x = 0;
  uint32_t cell_y = 0;
};

struct ChargingStationClustersResponse {
  std::vector<ChargingStationCluster> clusters;
  uint64_t total = 0;
};

struct ReverseLocationsRequest {
  double latitude = 0;
  double longitude = 0;
  double radius_m = 0;
  int32_t limit = 0;
  std::vector<int32_t> attr1_in;
  std::vector<int32_t> attr3_in;
  std::optional<BoundingBox> within;
};

struct ReverseHit {
  SearchHit hit;
  double distance_m = 0;
};

struct ReverseLocationsResponse {
  std::vector<ReverseHit> hits;
};

}  // namespace mirta::proto
