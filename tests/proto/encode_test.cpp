/*
 * Checks the bytes that encode appends for the two response types against bytes built with the
 * wire_builder helpers. Each hit or station becomes one length-delimited field 1 holding its own
 * fields in ascending number order. A field whose value is the default is left out, while NaN,
 * infinities and subnormals are written. Every response encoded here also checks that encoded_len
 * predicts the exact byte count.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "proto/codec.h"
#include "wire_builder.h"

namespace mirta::proto {
namespace {

using test::fixed64;
using test::key;
using test::length_delimited;
using test::varint;

// Encodes into an empty string and requires its size to equal encoded_len(response), so each test
// also checks the length calculation.
template <class Response>
std::string encoded(const Response& response) {
  std::string out;
  encode(response, out);
  EXPECT_EQ(out.size(), encoded_len(response));
  return out;
}

// The station's own bytes, after the one-byte key and one-byte length of its element.
std::string station_bytes(const MapChargingStation& s) {
  return encoded(ChargingStationBoxResponse{{s}}).substr(2);
}

// With no elements nothing is written, not even an empty field.
TEST(Encode, EmptyResponsesAreZeroLength) {
  EXPECT_EQ(encoded(SearchLocationsResponse{}), "");
  EXPECT_EQ(encoded(ChargingStationBoxResponse{}), "");
}

// Each member is set to a non-default value, so all eight fields appear; the two equal hits become
// two separate field 1 elements.
TEST(Encode, HitWritesEveryFieldInAscendingOrder) {
  const SearchHit hit{300, 1, 255, 65534, 52.5, 13.25, "Alexanderplatz", 0.75};
  const std::string want = key(1, 0) + varint(300) + key(2, 0) + varint(1) + key(3, 0) +
                           varint(255) + key(4, 0) + varint(65534) + key(5, 1) + fixed64(52.5) +
                           key(6, 1) + fixed64(13.25) + length_delimited(7, "Alexanderplatz") +
                           key(8, 1) + fixed64(0.75);
  EXPECT_EQ(encoded(SearchLocationsResponse{{hit, hit}}),
            length_delimited(1, want) + length_delimited(1, want));
}

TEST(Encode, StationWritesEveryFieldInAscendingOrder) {
  const MapChargingStation station{42, 48.1, 11.6, "Stadtwerke \xc2\xb7 7", 22};
  const std::string want = key(1, 0) + varint(42) + key(2, 1) + fixed64(48.1) + key(3, 1) +
                           fixed64(11.6) + length_delimited(4, "Stadtwerke \xc2\xb7 7") +
                           key(5, 1) + fixed64(22);
  EXPECT_EQ(encoded(ChargingStationBoxResponse{{station}}), length_delimited(1, want));
}

// A field is left out when its value compares equal to the default: -0.0 == 0.0, so a score of
// -0.0 is dropped, while NaN compares unequal and is written. A negative int32 is sign-extended to
// 64 bits, so -1 takes ten varint bytes.
TEST(Encode, DefaultsAreLeftOutAndSpecialValuesKept) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    SearchHit hit;
    std::string want;
  };
  const Case cases[] = {
      {"all defaults", {}, ""},
      {"attr3 -1 sign-extends to ten bytes",
       {.attr3 = -1},
       "\x20" + std::string(9, '\xff') + "\x01"},
      {"negative attr1",
       {.attr1 = std::numeric_limits<int32_t>::min()},
       key(2, 0) + varint(0xFFFFFFFF80000000ull)},
      {"largest id", {.id = ~0ull}, key(1, 0) + varint(~0ull)},
      {"score -0.0 is left out", {.score = -0.0}, ""},
      {"score NaN is written", {.score = nan}, key(8, 1) + fixed64(nan)},
      {"infinite latitude is written", {.latitude = -inf}, key(5, 1) + fixed64(-inf)},
      {"smallest subnormal is not zero",
       {.longitude = std::numeric_limits<double>::denorm_min()},
       key(6, 1) + fixed64(std::numeric_limits<double>::denorm_min())},
      {"long text takes a two-byte length",
       {.text = std::string(200, 't')},
       key(7, 2) + varint(200) + std::string(200, 't')},
  };
  // Checks the per-hit encoded_len and then the hit wrapped as one field 1 element.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encoded_len(c.hit), c.want.size());
    EXPECT_EQ(encoded(SearchLocationsResponse{{c.hit}}), length_delimited(1, c.want));
  }
}

// Stations follow the same rule: power_kw -0.0 is dropped, and id -1 becomes the ten-byte varint
// of all ones.
TEST(Encode, StationDefaultsAreLeftOut) {
  EXPECT_EQ(station_bytes({.id = 7, .latitude = 1}),
            key(1, 0) + varint(7) + key(2, 1) + fixed64(1));
  EXPECT_EQ(station_bytes({.longitude = 2, .power_kw = -0.0}), key(3, 1) + fixed64(2));
  EXPECT_EQ(station_bytes({.id = -1}), key(1, 0) + varint(~0ull));
  EXPECT_EQ(station_bytes({}), "");
}

// The text field takes 1 key byte, 2 length bytes (150 > 127) and 150 bytes, 153 in all; the
// element then takes 1 key byte and 2 more length bytes, since 153 > 127, for 156.
TEST(Encode, ElementLengthPrefixGrowsPast127Bytes) {
  const SearchHit hit{.text = std::string(150, 'x')};
  const std::string out = encoded(SearchLocationsResponse{{hit}});
  ASSERT_EQ(out.size(), 1 + 2 + 1 + 2 + 150u);
  EXPECT_EQ(out.substr(0, 3), key(1, 2) + varint(153));
}

// encode appends and never clears out; the prefix stays in front.
TEST(Encode, AppendsAfterExistingBytes) {
  std::string out = "prefix";
  encode(ChargingStationBoxResponse{{{.id = 1}}}, out);
  EXPECT_EQ(out, "prefix" + length_delimited(1, key(1, 0) + varint(1)));
}

}  // namespace
}  // namespace mirta::proto
