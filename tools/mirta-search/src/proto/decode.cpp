#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "proto/codec.h"
#include "proto/decode_error.h"
#include "proto/health.h"
#include "proto/wire.h"

namespace mirta::proto {
namespace {

// Levels of nested unknown groups a message may carry.
constexpr int kRecursionLimit = 100;
constexpr uint64_t kMaxKey = 0xFFFFFFFF;

// A decode failure kept cheap until it is known to be one: the text is built only
// when the call fails.
struct Fault {
  enum Kind : uint8_t {
    kNone,
    kInvalidVarint,
    kBufferUnderflow,
    kInvalidKey,
    kInvalidWireTypeValue,
    kInvalidTag,
    kWireTypeMismatch,
    kInvalidUtf8,
    kRecursionLimit,
    kUnexpectedEndGroup,
  };
  // Sixteen bytes, so a Fault comes back in registers on the hot path.
  Kind kind = kNone;
  WireType found = WireType::kVarint;
  WireType expected = WireType::kVarint;
  uint64_t value = 0;  // the key, or the invalid wire type value

  explicit operator bool() const { return kind != kNone; }
};

[[gnu::always_inline]] inline Fault from_wire(WireFault fault) {
  switch (fault) {
    case WireFault::kNone:
      return {};
    case WireFault::kInvalidVarint:
      return {Fault::kInvalidVarint};
    case WireFault::kBufferUnderflow:
      return {Fault::kBufferUnderflow};
  }
  return {};
}

std::string_view wire_type_name(WireType type) {
  switch (type) {
    case WireType::kVarint:
      return "Varint";
    case WireType::kSixtyFourBit:
      return "SixtyFourBit";
    case WireType::kLengthDelimited:
      return "LengthDelimited";
    case WireType::kStartGroup:
      return "StartGroup";
    case WireType::kEndGroup:
      return "EndGroup";
    case WireType::kThirtyTwoBit:
      return "ThirtyTwoBit";
  }
  return "";
}

std::string describe(const Fault& f) {
  switch (f.kind) {
    case Fault::kNone:
      break;
    case Fault::kInvalidVarint:
      return "invalid varint";
    case Fault::kBufferUnderflow:
      return "buffer underflow";
    case Fault::kInvalidKey:
      return "invalid key value: " + std::to_string(f.value);
    case Fault::kInvalidWireTypeValue:
      return "invalid wire type value: " + std::to_string(f.value);
    case Fault::kInvalidTag:
      return "invalid tag value: 0";
    case Fault::kWireTypeMismatch:
      return "invalid wire type: " + std::string(wire_type_name(f.found)) + " (expected " +
             std::string(wire_type_name(f.expected)) + ")";
    case Fault::kInvalidUtf8:
      return "invalid string value: data is not UTF-8 encoded";
    case Fault::kRecursionLimit:
      return "recursion limit reached";
    case Fault::kUnexpectedEndGroup:
      return "unexpected end group tag";
  }
  return {};
}

Error key_level_error(const Fault& f) { return DecodeError(describe(f)).to_error(); }

Error field_error(const Fault& f, std::string_view message, std::string_view field) {
  return DecodeError(describe(f)).push(message, field).to_error();
}

// The hot helpers below are forced inline: a call per field costs more than the field.
[[gnu::always_inline]] inline Fault read_key(WireReader& r, uint32_t& field, WireType& type) {
  uint64_t key = 0;
  if (Fault f = from_wire(r.read_varint(key))) return f;
  if (key > kMaxKey) return {.kind = Fault::kInvalidKey, .value = key};
  const uint64_t type_value = key & 7;
  if (type_value > 5) return {.kind = Fault::kInvalidWireTypeValue, .value = type_value};
  if (key < 8) return {Fault::kInvalidTag};
  field = static_cast<uint32_t>(key >> 3);
  type = static_cast<WireType>(type_value);
  return {};
}

[[gnu::always_inline]] inline Fault check_type(WireType found, WireType expected) {
  if (found == expected) return {};
  return {.kind = Fault::kWireTypeMismatch, .found = found, .expected = expected};
}

[[gnu::always_inline]] inline Fault read_int32(WireReader& r, WireType type, int32_t& out) {
  if (Fault f = check_type(type, WireType::kVarint)) return f;
  uint64_t value = 0;
  if (Fault f = from_wire(r.read_varint(value))) return f;
  out = static_cast<int32_t>(static_cast<uint32_t>(value));
  return {};
}

[[gnu::always_inline]] inline Fault read_double(WireReader& r, WireType type, double& out) {
  if (Fault f = check_type(type, WireType::kSixtyFourBit)) return f;
  return from_wire(r.read_double(out));
}

// Length of the leading run of ASCII bytes, eight at a time: queries are mostly ASCII,
// and only what follows the run needs the full UTF-8 check.
size_t ascii_prefix_length(std::string_view bytes) {
  size_t i = 0;
  for (uint64_t word; i + 8 <= bytes.size(); i += 8) {
    std::memcpy(&word, bytes.data() + i, sizeof word);
    if (word & 0x8080808080808080ull) break;
  }
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

[[gnu::always_inline]] inline Fault read_string(WireReader& r, WireType type, std::string& out) {
  if (Fault f = check_type(type, WireType::kLengthDelimited)) return f;
  uint64_t length = 0;
  if (Fault f = from_wire(r.read_varint(length))) return f;
  std::string_view bytes;
  if (Fault f = from_wire(r.read_bytes(length, bytes))) return f;
  if (!is_valid_utf8(bytes.substr(ascii_prefix_length(bytes)))) return {Fault::kInvalidUtf8};
  out.assign(bytes);
  return {};
}

// Skips one unknown field's value. `budget` is the nesting left; a group spends one
// unit for the fields inside it.
Fault skip_field(WireReader& r, WireType type, uint32_t field, int budget) {
  if (budget == 0) return {Fault::kRecursionLimit};
  uint64_t length = 0;
  switch (type) {
    case WireType::kVarint: {
      uint64_t ignored = 0;
      return from_wire(r.read_varint(ignored));
    }
    case WireType::kThirtyTwoBit:
      length = 4;
      break;
    case WireType::kSixtyFourBit:
      length = 8;
      break;
    case WireType::kLengthDelimited:
      if (Fault f = from_wire(r.read_varint(length))) return f;
      break;
    case WireType::kStartGroup:
      for (;;) {
        uint32_t inner_field;
        WireType inner_type;
        if (Fault f = read_key(r, inner_field, inner_type)) return f;
        if (inner_type == WireType::kEndGroup) {
          if (inner_field != field) return {Fault::kUnexpectedEndGroup};
          return {};
        }
        if (Fault f = skip_field(r, inner_type, inner_field, budget - 1)) return f;
      }
    case WireType::kEndGroup:
      return {Fault::kUnexpectedEndGroup};
  }
  return from_wire(r.skip(length));
}

// The loop shared by both requests. `read_field` reads the known field numbers
// 1..size-1 of `field_names` into the message; everything else is skipped.
template <class Message, class ReadField>
Result<Message> decode_message(std::span<const std::byte> payload, std::string_view name,
                               std::span<const std::string_view> field_names,
                               ReadField read_field) {
  Message message;
  WireReader r(payload);
  while (!r.empty()) {
    uint32_t field;
    WireType type;
    if (Fault f = read_key(r, field, type)) return key_level_error(f);
    // Names are "" for the numbers a message leaves unused below its highest field.
    if (field < field_names.size() && !field_names[field].empty()) {
      if (Fault f = read_field(r, field, type, message)) {
        return field_error(f, name, field_names[field]);
      }
    } else if (Fault f = skip_field(r, type, field, kRecursionLimit)) {
      return key_level_error(f);
    }
  }
  return message;
}

constexpr std::string_view kSearchLocationsFields[] = {
    "", "query", "limit", "near_latitude", "near_longitude", "near_radius_m"};
constexpr std::string_view kChargingStationBoxFields[] = {"",
                                                          "min_longitude",
                                                          "min_latitude",
                                                          "max_longitude",
                                                          "max_latitude",
                                                          "max_results",
                                                          "",
                                                          "",
                                                          "",
                                                          "",
                                                          "",
                                                          "",
                                                          "",
                                                          "",
                                                          "",
                                                          "",
                                                          "min_power_kw",
                                                          "fast_dc_only",
                                                          "fast_ac_only",
                                                          "plug_types",
                                                          "operators",
                                                          "networks",
                                                          "with_total"};

// The station filters every charging station request carries as fields 16..21.
constexpr uint32_t kFirstFilterField = 16;

[[gnu::always_inline]] inline Fault read_bool(WireReader& r, WireType type, bool& out) {
  if (Fault f = check_type(type, WireType::kVarint)) return f;
  uint64_t value = 0;
  if (Fault f = from_wire(r.read_varint(value))) return f;
  out = value != 0;
  return {};
}

// Every entry is checked, only the first kMaxFilterEntries + 1 kept (messages.h).
Fault read_filter_entry(WireReader& r, WireType type, std::vector<std::string>& out) {
  std::string entry;
  if (Fault f = read_string(r, type, entry)) return f;
  if (out.size() <= ChargerFilterFields::kMaxFilterEntries) out.push_back(std::move(entry));
  return {};
}

Fault read_filter_field(WireReader& r, uint32_t field, WireType type, ChargerFilterFields& m) {
  switch (field) {
    case kFirstFilterField:
      return read_double(r, type, m.min_power_kw);
    case kFirstFilterField + 1:
      return read_bool(r, type, m.fast_dc_only);
    case kFirstFilterField + 2:
      return read_bool(r, type, m.fast_ac_only);
    case kFirstFilterField + 3:
      return read_filter_entry(r, type, m.plug_types);
    case kFirstFilterField + 4:
      return read_filter_entry(r, type, m.operators);
    default:
      return read_filter_entry(r, type, m.networks);
  }
}

}  // namespace

Result<SearchLocationsRequest> decode_search_locations_request(std::span<const std::byte> payload) {
  return decode_message<SearchLocationsRequest>(
      payload, "SearchLocationsRequest", kSearchLocationsFields,
      [](WireReader& r, uint32_t field, WireType type, SearchLocationsRequest& m) {
        switch (field) {
          case 1:
            return read_string(r, type, m.query);
          case 2:
            return read_int32(r, type, m.limit);
          case 3:
            return read_double(r, type, m.near_latitude);
          case 4:
            return read_double(r, type, m.near_longitude);
          default:
            return read_double(r, type, m.near_radius_m);
        }
      });
}

Result<ChargingStationBoxRequest> decode_charging_station_box_request(
    std::span<const std::byte> payload) {
  return decode_message<ChargingStationBoxRequest>(
      payload, "ChargingStationBoxRequest", kChargingStationBoxFields,
      [](WireReader& r, uint32_t field, WireType type, ChargingStationBoxRequest& m) {
        switch (field) {
          case 1:
            return read_double(r, type, m.min_longitude);
          case 2:
            return read_double(r, type, m.min_latitude);
          case 3:
            return read_double(r, type, m.max_longitude);
          case 4:
            return read_double(r, type, m.max_latitude);
          case 5:
            return read_int32(r, type, m.max_results);
          case 22:
            return read_bool(r, type, m.with_total);
          default:
            return read_filter_field(r, field, type, m.filter);
        }
      });
}

namespace {
constexpr std::string_view kHealthCheckFields[] = {"", "service"};
}  // namespace

Result<HealthCheckRequest> decode_health_check_request(std::span<const std::byte> payload) {
  return decode_message<HealthCheckRequest>(
      payload, "HealthCheckRequest", kHealthCheckFields,
      [](WireReader& r, uint32_t, WireType type, HealthCheckRequest& m) {
        return read_string(r, type, m.service);
      });
}

namespace {

constexpr std::string_view kNearestFields[] = {"",
                                               "latitude",
                                               "longitude",
                                               "limit",
                                               "max_distance_m",
                                               "",
                                               "",
                                               "",
                                               "",
                                               "",
                                               "",
                                               "",
                                               "",
                                               "",
                                               "",
                                               "",
                                               "min_power_kw",
                                               "fast_dc_only",
                                               "fast_ac_only",
                                               "plug_types",
                                               "operators",
                                               "networks"};
constexpr std::string_view kAlongRouteFields[] = {"",
                                                  "latitudes",
                                                  "longitudes",
                                                  "corridor_m",
                                                  "limit",
                                                  "",
                                                  "",
                                                  "",
                                                  "",
                                                  "",
                                                  "",
                                                  "",
                                                  "",
                                                  "",
                                                  "",
                                                  "",
                                                  "min_power_kw",
                                                  "fast_dc_only",
                                                  "fast_ac_only",
                                                  "plug_types",
                                                  "operators",
                                                  "networks"};
constexpr std::string_view kClustersFields[] = {"",
                                                "min_longitude",
                                                "min_latitude",
                                                "max_longitude",
                                                "max_latitude",
                                                "zoom",
                                                "",
                                                "",
                                                "",
                                                "",
                                                "",
                                                "",
                                                "",
                                                "",
                                                "",
                                                "",
                                                "min_power_kw",
                                                "fast_dc_only",
                                                "fast_ac_only",
                                                "plug_types",
                                                "operators",
                                                "networks"};

// A repeated double: packed (a length and the values back to back) or one value per field.
Fault read_repeated_double(WireReader& r, WireType type, std::vector<double>& out) {
  if (type == WireType::kSixtyFourBit) {
    double value = 0;
    if (Fault f = from_wire(r.read_double(value))) return f;
    out.push_back(value);
    return {};
  }
  if (Fault f = check_type(type, WireType::kLengthDelimited)) return f;
  uint64_t length = 0;
  if (Fault f = from_wire(r.read_varint(length))) return f;
  std::string_view bytes;
  if (Fault f = from_wire(r.read_bytes(length, bytes))) return f;
  if (bytes.size() % 8 != 0) return {Fault::kBufferUnderflow};
  WireReader packed(std::as_bytes(std::span(bytes.data(), bytes.size())));
  out.reserve(out.size() + bytes.size() / 8);
  for (double value = 0; !packed.empty();) {
    if (Fault f = from_wire(packed.read_double(value))) return f;
    out.push_back(value);
  }
  return {};
}

}  // namespace

Result<NearestChargingStationsRequest> decode_nearest_charging_stations_request(
    std::span<const std::byte> payload) {
  return decode_message<NearestChargingStationsRequest>(
      payload, "NearestChargingStationsRequest", kNearestFields,
      [](WireReader& r, uint32_t field, WireType type, NearestChargingStationsRequest& m) {
        switch (field) {
          case 1:
            return read_double(r, type, m.latitude);
          case 2:
            return read_double(r, type, m.longitude);
          case 3:
            return read_int32(r, type, m.limit);
          case 4:
            return read_double(r, type, m.max_distance_m);
          default:
            return read_filter_field(r, field, type, m.filter);
        }
      });
}

Result<ChargingStationsAlongRouteRequest> decode_charging_stations_along_route_request(
    std::span<const std::byte> payload) {
  return decode_message<ChargingStationsAlongRouteRequest>(
      payload, "ChargingStationsAlongRouteRequest", kAlongRouteFields,
      [](WireReader& r, uint32_t field, WireType type, ChargingStationsAlongRouteRequest& m) {
        switch (field) {
          case 1:
            return read_repeated_double(r, type, m.latitudes);
          case 2:
            return read_repeated_double(r, type, m.longitudes);
          case 3:
            return read_double(r, type, m.corridor_m);
          case 4:
            return read_int32(r, type, m.limit);
          default:
            return read_filter_field(r, field, type, m.filter);
        }
      });
}

Result<ChargingStationClustersRequest> decode_charging_station_clusters_request(
    std::span<const std::byte> payload) {
  return decode_message<ChargingStationClustersRequest>(
      payload, "ChargingStationClustersRequest", kClustersFields,
      [](WireReader& r, uint32_t field, WireType type, ChargingStationClustersRequest& m) {
        switch (field) {
          case 1:
            return read_double(r, type, m.min_longitude);
          case 2:
            return read_double(r, type, m.min_latitude);
          case 3:
            return read_double(r, type, m.max_longitude);
          case 4:
            return read_double(r, type, m.max_latitude);
          case 5:
            return read_int32(r, type, m.zoom);
          default:
            return read_filter_field(r, field, type, m.filter);
        }
      });
}

}  // namespace mirta::proto
