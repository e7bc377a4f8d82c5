/*
 * Tests the little-endian store and load helpers: the exact byte order for 16-, 32- and 64-bit
 * integers and a float, round trips at the bit extremes, and floats whose bit patterns come back
 * unchanged, signed zero and NaN included.
 */
#include "base/little_endian.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>

namespace mirta {
namespace {

// Wraps the raw bytes in a string so EXPECT_EQ compares them byte by byte and prints them on
// failure.
std::string bytes_of(const unsigned char* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Each value's bytes spelled out, lowest first, at an odd address.
TEST(LittleEndian, StoresLowByteFirstAndLoadsItBack) {
  unsigned char buffer[1 + 8];
  // Starting one byte into the buffer puts the value off natural alignment, so the test passes
  // only if the helpers work at an unaligned address.
  unsigned char* at = buffer + 1;

  store_u16_le(at, 0x0102);
  EXPECT_EQ(bytes_of(at, 2), std::string("\x02\x01", 2));
  EXPECT_EQ(load_u16_le(at), 0x0102);

  store_u32_le(at, 0x01020304u);
  EXPECT_EQ(bytes_of(at, 4), std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(load_u32_le(at), 0x01020304u);

  store_u64_le(at, 0x0102030405060708ull);
  EXPECT_EQ(bytes_of(at, 8), std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
  EXPECT_EQ(load_u64_le(at), 0x0102030405060708ull);

  // 1.0f is 0x3F800000.
  store_f32_le(at, 1.0f);
  EXPECT_EQ(bytes_of(at, 4), std::string("\x00\x00\x80\x3F", 4));
  EXPECT_EQ(load_f32_le(at), 1.0f);
}

TEST(LittleEndian, ExtremesRoundTrip) {
  unsigned char b[8];
  // Each value has its high or low byte set alone or both, so a swapped or dropped byte changes
  // the loaded value.
  for (uint16_t v : {uint16_t{0}, uint16_t{0x00FF}, uint16_t{0xFF00}, uint16_t{0xFFFF}}) {
    store_u16_le(b, v);
    EXPECT_EQ(load_u16_le(b), v);
  }
  for (uint32_t v : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    store_u32_le(b, v);
    EXPECT_EQ(load_u32_le(b), v);
  }
  for (uint64_t v : {uint64_t{0}, uint64_t{1} << 63, ~uint64_t{0}}) {
    store_u64_le(b, v);
    EXPECT_EQ(load_u64_le(b), v);
  }
}

// Floats keep their bits: the sign of zero and NaN payloads included.
TEST(LittleEndian, FloatsKeepTheirBits) {
  const float values[] = {-0.0f, std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::denorm_min(),
                          std::numeric_limits<float>::quiet_NaN(), -123.456f};
  for (float v : values) {
    unsigned char b[4];
    store_f32_le(b, v);
    const float back = load_f32_le(b);
    // Compared as raw bits, because NaN never equals itself and -0.0f equals 0.0f under float
    // comparison.
    uint32_t want, got;
    std::memcpy(&want, &v, 4);
    std::memcpy(&got, &back, 4);
    EXPECT_EQ(got, want) << v;
  }
}

}  // namespace
}  // namespace mirta
