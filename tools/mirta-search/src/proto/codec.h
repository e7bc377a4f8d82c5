// Wire encoding of the two responses and decoding of the two requests of package
// mirta_search. Encoders append exactly encoded_len() bytes, growing the buffer once;
// decoders take one complete message payload and return the message or the decode
// error text (see proto/decode_error.h). All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "proto/messages.h"

namespace mirta::proto {

// Exact number of bytes encode() produces for the message.
size_t encoded_len(const SearchHit& hit);
size_t encoded_len(const SearchLocationsResponse& response);
size_t encoded_len(const MapChargingStation& station);
size_t encoded_len(const ChargingStationBoxResponse& response);

// Appends the encoding: ascending field numbers, fields equal to their default
// (0, +/-0.0, "") left out, NaN kept, int32 sign-extended to a 10-byte varint.
void encode(const SearchLocationsResponse& response, std::string& out);
void encode(const ChargingStationBoxResponse& response, std::string& out);

// A MapChargingStation whose label stays where it is kept (the store's map table), so a
// box answer is encoded without copying every label first. Encodes to the very bytes
// of the MapChargingStation with the same field values.
using MapChargingStationView = BasicMapChargingStation<std::string_view>;
// A ChargingStationBoxResponse is its stations one after another, each taking
// repeated_station_len() bytes, which put_repeated_station() writes at `at` and
// returns the end of: an answer is encoded from stations made up on the fly.
size_t repeated_station_len(const MapChargingStationView& station);
char* put_repeated_station(char* at, const MapChargingStationView& station);

// On failure the error's message is the full display text, e.g.
// "failed to decode Protobuf message: SearchLocationsRequest.query: buffer underflow".
Result<SearchLocationsRequest> decode_search_locations_request(std::span<const std::byte> payload);
Result<ChargingStationBoxRequest> decode_charging_station_box_request(
    std::span<const std::byte> payload);

// The charging station methods beyond the box, with the same rules. Repeated doubles
// decode packed or one by one, as protobuf allows.
size_t encoded_len(const NearbyChargingStationsResponse& response);
size_t encoded_len(const ChargingStationClustersResponse& response);
void encode(const NearbyChargingStationsResponse& response, std::string& out);
void encode(const ChargingStationClustersResponse& response, std::string& out);
// Appends a box answer's `total` (field 2), after its stations.
void put_box_total(uint64_t total, std::string& out);
Result<NearestChargingStationsRequest> decode_nearest_charging_stations_request(
    std::span<const std::byte> payload);
Result<ChargingStationsAlongRouteRequest> decode_charging_stations_along_route_request(
    std::span<const std::byte> payload);
Result<ChargingStationClustersRequest> decode_charging_station_clusters_request(
    std::span<const std::byte> payload);
// Reverse lookup; the filter fields (repeated int32, packed or not, and the nested
// BoundingBox) decode as in SearchLocationsRequest.
size_t encoded_len(const ReverseLocationsResponse& response);
void encode(const ReverseLocationsResponse& response, std::string& out);
Result<ReverseLocationsRequest> decode_reverse_locations_request(
    std::span<const std::byte> payload);

}  // namespace mirta::proto
