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

// A MapChargingStation whose label stays where it is kept (the store's records), so a
// box answer is encoded without copying every label first. Encodes to the very bytes
// of the MapChargingStation with the same field values.
using MapChargingStationView = BasicMapChargingStation<std::string_view>;
size_t encoded_len(const MapChargingStationView& station);
// Appends the ChargingStationBoxResponse holding `stations`, in order.
void encode_charging_stations(std::span<const MapChargingStationView> stations, std::string& out);

// On failure the error's message is the full display text, e.g.
// "failed to decode Protobuf message: SearchLocationsRequest.query: buffer underflow".
Result<SearchLocationsRequest> decode_search_locations_request(std::span<const std::byte> payload);
Result<ChargingStationBoxRequest> decode_charging_station_box_request(
    std::span<const std::byte> payload);

}  // namespace mirta::proto
