/*
 * Decodes the service's protobuf requests, each from one complete payload. Every public decoder
 * hands decode_message the message name, a table of field names indexed by field number, and a
 * lambda that dispatches each named field to a typed reader; fields without a name are skipped by
 * skip_field under a group nesting budget. Readers return a compact Fault, which describe turns
 * into text only once a decode fails, and decode_fields prefixes that text with the message and
 * field name. A failing nested BoundingBox leaves its own error in an optional held by the caller
 * and answers kNested, so the outer decode reuses that error.
 */
#include <array>
#include <cstring>
#include <optional>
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
// A key wider than 32 bits is rejected as "invalid key value" before its wire type or field number
// is looked at.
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
    kNested,  // inside a nested message, whose decoder keeps the error
  };
  // Sixteen bytes, so a Fault comes back in registers on the hot path.
  Kind kind = kNone;
  // found and expected are filled only for kWireTypeMismatch; value only for kInvalidKey and
  // kInvalidWireTypeValue.
  WireType found = WireType::kVarint;
  WireType expected = WireType::kVarint;
  uint64_t value = 0;  // the key, or the invalid wire type value

  explicit operator bool() const { return kind != kNone; }
};

// Maps a WireReader failure to the matching Fault kind; kNone maps to an empty Fault, which tests
// false.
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

// Gives the text that follows the field path; kNone and kNested give an empty string, because a
// nested failure's text is kept in the nested DecodeError.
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
    case Fault::kNested:
      break;
  }
  return {};
}

// The hot helpers below are forced inline: a call per field costs more than the field.
[[gnu::always_inline]] inline Fault read_key(WireReader& r, uint32_t& field, WireType& type) {
  // The checks run in this order, so each key gets a single error: key 7 is reported as wire type
  // value 7 rather than field 0, key 3 (field 0, StartGroup) as an invalid tag, and key 10 decodes
  // as field 1, LengthDelimited.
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
  // Only the low 32 bits are kept: a negative int32 arrives as a ten-byte varint of all ones and
  // comes back as -1, and a value wider than 32 bits is truncated without error.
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
  // A word with any top bit set stops the eight-byte loop, and the byte loop then finds the exact
  // first non-ASCII byte. Example: 10 bytes whose first non-ASCII byte is at index 9 scan bytes 0
  // to 7 as one word, then step byte by byte to return 9.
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
  // out is written only after the bytes pass the UTF-8 check, and a repeated occurrence replaces
  // the earlier value.
  if (!is_valid_utf8(bytes.substr(ascii_prefix_length(bytes)))) return {Fault::kInvalidUtf8};
  out.assign(bytes);
  return {};
}

// Skips one unknown field's value. `budget` is the nesting left; a group spends one
// unit for the fields inside it.
Fault skip_field(WireReader& r, WireType type, uint32_t field, int budget) {
  // The budget is checked before the type, so even a varint fails once the budget is zero; the top
  // level starts at kRecursionLimit and each group level below it takes one less.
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
      // A group ends at an EndGroup key with the same field number; a different number, or an
      // EndGroup met outside any group, is an unexpected end group.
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
  // Fixed-width and length-delimited values all finish here, as a skip of their byte count.
  return from_wire(r.skip(length));
}

// The loop shared by every message. `read_field` reads the known field numbers (those
// with a name in `field_names`) into the message; everything else is skipped. A
// nested message that fails puts its error into `nested` and answers kNestedFault.
template <class Message, class ReadField>
std::optional<DecodeError> decode_fields(std::span<const std::byte> payload, std::string_view name,
                                         std::span<const std::string_view> field_names,
                                         ReadField read_field, Message& message,
                                         std::optional<DecodeError>* nested, int budget) {
  // Reading stops at the first failure. Key and skip failures carry no field path, since no named
  // field is involved, while a failing named field gets "name.field" pushed, e.g.
  // "SearchLocationsRequest.query: buffer underflow".
  WireReader r(payload);
  while (!r.empty()) {
    uint32_t field;
    WireType type;
    if (Fault f = read_key(r, field, type)) return DecodeError(describe(f));
    // A number past the end of the table, or one with an empty name such as 7 in
    // SearchLocationsRequest, is treated as unknown and skipped.
    if (field < field_names.size() && !field_names[field].empty()) {
      if (Fault f = read_field(r, field, type, message)) {
        // Only a kNested fault with a stored nested error reuses that error, adding this message
        // and field to its path; any other fault uses its own text.
        if (f.kind == Fault::kNested && nested && *nested) {
          return std::move(**nested).push(name, field_names[field]);
        }
        return std::move(DecodeError(describe(f)).push(name, field_names[field]));
      }
    } else if (Fault f = skip_field(r, type, field, budget)) {
      return DecodeError(describe(f));
    }
  }
  return std::nullopt;
}

template <class Message, class ReadField>
Result<Message> decode_message(std::span<const std::byte> payload, std::string_view name,
                               std::span<const std::string_view> field_names, ReadField read_field,
                               std::optional<DecodeError>* nested = nullptr) {
  // The message starts default-constructed, so fields absent from the payload keep their defaults.
  Message message;
  if (auto e =
          decode_fields(payload, name, field_names, read_field, message, nested, kRecursionLimit)) {
    return e->to_error();
  }
  return message;
}

// A repeated int32, packed (one length-delimited run of varints) or not (one varint);
// both forms may alternate, each appending.
Fault read_repeated_int32(WireReader& r, WireType type, std::vector<int32_t>& out) {
  // Packed values are truncated to 32 bits just as in read_int32; an empty packed run appends
  // nothing.
  if (type == WireType::kVarint) {
    int32_t value = 0;
    if (Fault f = read_int32(r, type, value)) return f;
    out.push_back(value);
    return {};
  }
  if (Fault f = check_type(type, WireType::kLengthDelimited)) return f;
  uint64_t length = 0;
  if (Fault f = from_wire(r.read_varint(length))) return f;
  std::string_view bytes;
  if (Fault f = from_wire(r.read_bytes(length, bytes))) return f;
  WireReader packed(std::as_bytes(std::span(bytes.data(), bytes.size())));
  while (!packed.empty()) {
    uint64_t value = 0;
    if (Fault f = from_wire(packed.read_varint(value))) return f;
    out.push_back(static_cast<int32_t>(static_cast<uint32_t>(value)));
  }
  return {};
}

Fault read_bool(WireReader& r, WireType type, bool& out) {
  if (Fault f = check_type(type, WireType::kVarint)) return f;
  uint64_t value = 0;
  if (Fault f = from_wire(r.read_varint(value))) return f;
  // Any non-zero varint, however large, reads as true.
  out = value != 0;
  return {};
}

// Indexed by field number; only 1 to 4 have names, so any other number inside a box is skipped.
constexpr std::string_view kBoundingBoxFields[] = {"", "west", "south", "east", "north"};

// A BoundingBox field: its bytes decode as a message of their own, a repeated
// occurrence merging into the earlier one field by field. A nested message spends one
// level of the budget for groups.
Fault read_bounding_box(WireReader& r, WireType type, std::optional<BoundingBox>& box,
                        std::optional<DecodeError>& nested) {
  if (Fault f = check_type(type, WireType::kLengthDelimited)) return f;
  uint64_t length = 0;
  if (Fault f = from_wire(r.read_varint(length))) return f;
  std::string_view bytes;
  if (Fault f = from_wire(r.read_bytes(length, bytes))) return f;
  // The box is created the first time it is seen and reused after that, so a second occurrence
  // that sets only east overwrites east and keeps the earlier west, south and north.
  if (!box) box.emplace();
  const auto read_bound = [](WireReader& in, uint32_t field, WireType t, BoundingBox& b) {
    switch (field) {
      case 1:
        return read_double(in, t, b.west);
      case 2:
        return read_double(in, t, b.south);
      case 3:
        return read_double(in, t, b.east);
      // Only fields 1 to 4 get here through kBoundingBoxFields, so the default stands for field 4.
      default:
        return read_double(in, t, b.north);
    }
  };
  // The nested decode gets a budget one below the top level. Its result is stored in `nested` even
  // when empty, which clears any error left by an earlier occurrence.
  nested = decode_fields(std::as_bytes(std::span(bytes.data(), bytes.size())), "BoundingBox",
                         kBoundingBoxFields, read_bound, *box, nullptr, kRecursionLimit - 1);
  return nested ? Fault{Fault::kNested} : Fault{};
}

// Fields 16 to 19 of SearchLocationsRequest, and their like in ReverseLocationsRequest.
template <class Message>
Fault read_filter(WireReader& r, uint32_t index, WireType type, Message& m,
                  std::optional<DecodeError>& nested) {
  // `index` is the field number minus the first filter number: 16 for SearchLocationsRequest
  // (fields 16, 17, 18) and 5 for ReverseLocationsRequest (fields 5, 6, 7); index 2 and above goes
  // to `within`.
  switch (index) {
    case 0:
      return read_repeated_int32(r, type, m.attr1_in);
    case 1:
      return read_repeated_int32(r, type, m.attr3_in);
    default:
      return read_bounding_box(r, type, m.within, nested);
  }
}

// Numbers 6 to 15 are unused (old clients' unknown fields stay unknown).
constexpr std::string_view kSearchLocationsFields[] = {"",
                                                       "query",
                                                       "limit",
                                                       "near_latitude",
                                                       "near_longitude",
                                                       "near_radius_m",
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
                                                       "attr1_in",
                                                       "attr3_in",
                                                       "within",
                                                       "fuzzy"};

// The station filters every charging station request carries as fields 16..21.
constexpr uint32_t kFirstFilterField = 16;
// Names of fields 16 to 21 in order, placed into each table by charger_request_fields.
constexpr std::string_view kFilterFieldNames[] = {"min_power_kw", "fast_dc_only", "fast_ac_only",
                                                  "plug_types",   "operators",    "networks"};

// The field names of a charging station request: its own fields from 1 (`own[0]` is the
// unused number 0), the filters at 16..21, and its own field 22 if it has one.
template <size_t N>
constexpr std::array<std::string_view, 23> charger_request_fields(const std::string_view (&own)[N],
                                                                  std::string_view field22 = {}) {
  // Keeps a request's own names clear of the filter slots. Numbers from N up to 15 stay empty and
  // are skipped as unknown, and field 22 is skipped too when no name is given.
  static_assert(N <= kFirstFilterField);
  std::array<std::string_view, 23> names{};
  for (size_t i = 0; i < N; ++i) names[i] = own[i];
  for (size_t i = 0; i < std::size(kFilterFieldNames); ++i) {
    names[kFirstFilterField + i] = kFilterFieldNames[i];
  }
  names[22] = field22;
  return names;
}

// Box request: own fields 1 to 5, the filters at 16 to 21, and with_total at 22.
constexpr auto kChargingStationBoxFields = charger_request_fields(
    {"", "min_longitude", "min_latitude", "max_longitude", "max_latitude", "max_results"},
    "with_total");

// Every entry is checked, only the first kMaxFilterEntries + 1 kept (messages.h).
Fault read_filter_entry(WireReader& r, WireType type, std::vector<std::string>& out) {
  std::string entry;
  if (Fault f = read_string(r, type, entry)) return f;
  // Entries past the limit are still read through read_string, so a malformed entry beyond it
  // still fails the decode.
  if (out.size() <= ChargerFilterFields::kMaxFilterEntries) out.push_back(std::move(entry));
  return {};
}

// Reached only for 16 to 21, the named numbers that the callers' own cases leave over; the default
// stands for 21, networks.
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
  // `nested` lives for this call and is shared by reference with the lambda, which fills it
  // through read_bounding_box; passing its address lets decode_fields report the inner error with
  // the full path.
  std::optional<DecodeError> nested;
  return decode_message<SearchLocationsRequest>(
      payload, "SearchLocationsRequest", kSearchLocationsFields,
      [&nested](WireReader& r, uint32_t field, WireType type, SearchLocationsRequest& m) {
        switch (field) {
          case 1:
            return read_string(r, type, m.query);
          case 2:
            return read_int32(r, type, m.limit);
          case 3:
            return read_double(r, type, m.near_latitude);
          case 4:
            return read_double(r, type, m.near_longitude);
          case 5:
            return read_double(r, type, m.near_radius_m);
          // Field 19 is taken before the default, so read_filter receives only 16 to 18; numbers 6
          // to 15 never reach the lambda.
          case 19:
            return read_bool(r, type, m.fuzzy);
          default:
            return read_filter(r, field - 16, type, m, nested);
        }
      },
      &nested);
}

Result<ChargingStationBoxRequest> decode_charging_station_box_request(
    std::span<const std::byte> payload) {
  // No BoundingBox here, so no nested error holder is passed and every fault carries this
  // message's own path.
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
  // Only field 1 has a name, so the lambda never needs the field number.
  return decode_message<HealthCheckRequest>(
      payload, "HealthCheckRequest", kHealthCheckFields,
      [](WireReader& r, uint32_t, WireType type, HealthCheckRequest& m) {
        return read_string(r, type, m.service);
      });
}

namespace {
constexpr std::string_view kReverseLocationsFields[] = {
    "", "latitude", "longitude", "radius_m", "limit", "attr1_in", "attr3_in", "within"};
}  // namespace

Result<ReverseLocationsRequest> decode_reverse_locations_request(
    std::span<const std::byte> payload) {
  std::optional<DecodeError> nested;
  return decode_message<ReverseLocationsRequest>(
      payload, "ReverseLocationsRequest", kReverseLocationsFields,
      [&nested](WireReader& r, uint32_t field, WireType type, ReverseLocationsRequest& m) {
        switch (field) {
          case 1:
            return read_double(r, type, m.latitude);
          case 2:
            return read_double(r, type, m.longitude);
          case 3:
            return read_double(r, type, m.radius_m);
          case 4:
            return read_int32(r, type, m.limit);
          // Fields 5 to 7 become filter indexes 0 to 2: attr1_in, attr3_in and within.
          default:
            return read_filter(r, field - 5, type, m, nested);
        }
      },
      &nested);
}

namespace {

constexpr auto kNearestFields =
    charger_request_fields({"", "latitude", "longitude", "limit", "max_distance_m"});
constexpr auto kAlongRouteFields =
    charger_request_fields({"", "latitudes", "longitudes", "corridor_m", "limit"});
constexpr auto kClustersFields = charger_request_fields(
    {"", "min_longitude", "min_latitude", "max_longitude", "max_latitude", "zoom"});

// A repeated double: packed (a length and the values back to back) or one value per field.
Fault read_repeated_double(WireReader& r, WireType type, std::vector<double>& out) {
  // A single value arrives as one SixtyFourBit field; any other type except LengthDelimited is
  // reported as a mismatch that expects LengthDelimited.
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
  // A packed run whose length is not a multiple of 8 is rejected as a buffer underflow before any
  // value is appended; the reserve then makes room for exactly length / 8 more values.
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
            // Each occurrence appends, so packed and unpacked pieces of latitudes join in the
            // order they arrive.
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
  // Same layout as the box request, but with zoom at 5 and no name for field 22.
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
