// The encoders' field helpers: the length and the bytes of one scalar field, left out
// when it equals its default, and of a station's common fields. Every response field
// number is below 16, so every key is one byte. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "proto/wire.h"

namespace mirta::proto {

inline constexpr size_t kKeyLength = 1;

// int32 travels sign-extended to 64 bits: a negative value takes 10 bytes.
inline uint64_t int32_bits(int32_t value) { return static_cast<uint64_t>(int64_t{value}); }

inline size_t varint_field_len(uint64_t value) {
  return value == 0 ? 0 : kKeyLength + varint_length(value);
}
// -0.0 compares equal to 0.0 and is left out; NaN compares unequal and is kept.
inline size_t double_field_len(double value) { return value == 0.0 ? 0 : kKeyLength + 8; }
inline size_t bytes_field_len(size_t length) {
  return length == 0 ? 0 : kKeyLength + varint_length(length) + length;
}

inline void put_varint(WireWriter& w, uint32_t field, uint64_t value) {
  if (value == 0) return;
  w.write_varint(make_key(field, WireType::kVarint));
  w.write_varint(value);
}
inline void put_double(WireWriter& w, uint32_t field, double value) {
  if (value == 0.0) return;
  w.write_varint(make_key(field, WireType::kSixtyFourBit));
  w.write_double(value);
}
inline void put_string(WireWriter& w, uint32_t field, std::string_view value) {
  if (value.empty()) return;
  w.write_varint(make_key(field, WireType::kLengthDelimited));
  w.write_varint(value.size());
  w.write_bytes(value);
}

// Each element of a repeated message: key of its field (length-delimited), its length,
// its encoding. Unlike a scalar, an element equal to its default is still written.
inline size_t repeated_element_len(size_t length) {
  return kKeyLength + varint_length(length) + length;
}

// Fields 1..5 of every station message (id, latitude, longitude, label, power_kw): one
// layout, hence one encoder for all of them.
template <class Station>
size_t station_len(const Station& station) {
  return varint_field_len(static_cast<uint64_t>(station.id)) + double_field_len(station.latitude) +
         double_field_len(station.longitude) + bytes_field_len(station.label.size()) +
         double_field_len(station.power_kw);
}

template <class Station>
void put_station(WireWriter& w, const Station& station) {
  put_varint(w, 1, static_cast<uint64_t>(station.id));
  put_double(w, 2, station.latitude);
  put_double(w, 3, station.longitude);
  put_string(w, 4, station.label);
  put_double(w, 5, station.power_kw);
}

}  // namespace mirta::proto
