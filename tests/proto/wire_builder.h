// Hand-assembled protobuf bytes for codec tests: keys, varints, doubles and
// length-delimited runs, concatenated as plain strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace mirta::proto::test {

// Emits the low seven bits first and sets 0x80 on every byte but the last; for example, 300
// becomes 0xAC 0x02.
inline std::string varint(uint64_t value) {
  std::string out;
  while (value >= 0x80) {
    out += static_cast<char>(value | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
  return out;
}

// A key is the field number shifted left by three, ORed with the wire type; key(1, 2) is the
// single byte 0x0A.
inline std::string key(uint32_t field, int wire_type) {
  return varint((uint64_t{field} << 3) | static_cast<uint64_t>(wire_type));
}

// Copies the double's bit pattern and writes it low byte first, as the fixed64 wire type expects.
inline std::string fixed64(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  std::string out;
  for (int i = 0; i < 8; ++i) out += static_cast<char>(bits >> (8 * i));
  return out;
}

inline std::string length_delimited(uint32_t field, const std::string& bytes) {
  return key(field, 2) + varint(bytes.size()) + bytes;
}

// The span points into s, so it stays valid only while s lives and is left unchanged.
inline std::span<const std::byte> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

}  // namespace mirta::proto::test
