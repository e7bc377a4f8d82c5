// Decoding of the filter, typo and reverse fields: both forms of the repeated fields,
// the nested box with its presence, and the error texts with the nested context.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/codec.h"
#include "wire_builder.h"

namespace mirta::proto {
namespace {

using test::as_bytes;
using test::fixed64;
using test::key;
using test::length_delimited;
using test::varint;

// Only the wire types these cases use; group types are not needed here.
constexpr int kVarint = 0, kFixed64 = 1, kLen = 2, kFixed32 = 5;
// Prefix of every decode error text; cases state only what follows it.
const std::string kPrefix = "failed to decode Protobuf message: ";

// Writes the four bounds as fields 1 to 4 in the order west, south, east, north, each as a 64-bit
// field.
std::string box(double west, double south, double east, double north) {
  return key(1, kFixed64) + fixed64(west) + key(2, kFixed64) + fixed64(south) + key(3, kFixed64) +
         fixed64(east) + key(4, kFixed64) + fixed64(north);
}

TEST(DecodeFilterFields, ValuesAndPresence) {
  // Field 16 arrives packed and then unpacked; both forms append, so the result is 1, 300, -1, 7
  // in wire order, with the all-ones varint becoming -1 as int32.
  const std::string packed = length_delimited(16, varint(1) + varint(300) + varint(~0ull));
  const std::string unpacked = key(16, kVarint) + varint(7);
  auto got = decode_search_locations_request(
      as_bytes(packed + unpacked + length_delimited(17, varint(4294967295ull)) +
               length_delimited(18, box(170, -10, -170, 10)) + key(19, kVarint) + varint(2)));
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->attr1_in, (std::vector<int32_t>{1, 300, -1, 7}));
  EXPECT_EQ(got->attr3_in, (std::vector<int32_t>{-1}));
  ASSERT_TRUE(got->within);
  EXPECT_EQ(got->within->west, 170);
  EXPECT_EQ(got->within->east, -170);
  EXPECT_TRUE(got->fuzzy);

  // An empty box is still a box; without field 18 there is none.
  auto empty_box = decode_search_locations_request(as_bytes(length_delimited(18, "")));
  ASSERT_TRUE(empty_box.ok());
  EXPECT_TRUE(empty_box->within);
  auto none = decode_search_locations_request(as_bytes(length_delimited(1, "berlin")));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->within);
  EXPECT_FALSE(none->fuzzy);

  // A second box merges into the first, field by field.
  auto merged = decode_search_locations_request(as_bytes(
      length_delimited(18, box(1, 2, 3, 4)) + length_delimited(18, key(4, kFixed64) + fixed64(9))));
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(merged->within->west, 1);
  EXPECT_EQ(merged->within->north, 9);

  // Numbers 6 to 15 stay unknown: skipped.
  auto gap = decode_search_locations_request(
      as_bytes(key(6, kFixed32) + "abcd" + key(15, kFixed64) + fixed64(1)));
  EXPECT_TRUE(gap.ok());
}

// Nested errors list the inner BoundingBox field first and the enclosing request field after it,
// while a bad key inside the box gets only the enclosing pair. Packed runs report "buffer
// underflow" when the length passes the end and "invalid varint" when a value is cut off.
TEST(DecodeFilterFields, Errors) {
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  };
  const std::vector<Case> search_cases = {
      {"attr1_in as 64-bit", key(16, kFixed64) + fixed64(1),
       "SearchLocationsRequest.attr1_in: invalid wire type: SixtyFourBit (expected "
       "LengthDelimited)"},
      {"packed attr3_in cut inside a varint", length_delimited(17, "\x80"),
       "SearchLocationsRequest.attr3_in: invalid varint"},
      {"packed run past the end", key(16, kLen) + varint(5) + "ab",
       "SearchLocationsRequest.attr1_in: buffer underflow"},
      {"fuzzy as 32-bit", key(19, kFixed32) + "abcd",
       "SearchLocationsRequest.fuzzy: invalid wire type: ThirtyTwoBit (expected Varint)"},
      {"box as varint", key(18, kVarint) + varint(1),
       "SearchLocationsRequest.within: invalid wire type: Varint (expected LengthDelimited)"},
      {"a bound as varint", length_delimited(18, key(2, kVarint) + varint(1)),
       "BoundingBox.south: SearchLocationsRequest.within: invalid wire type: Varint (expected "
       "SixtyFourBit)"},
      {"a bound cut short", length_delimited(18, key(4, kFixed64) + "1234"),
       "BoundingBox.north: SearchLocationsRequest.within: buffer underflow"},
      {"bad key inside the box", length_delimited(18, std::string("\x00", 1)),
       "SearchLocationsRequest.within: invalid tag value: 0"},
  };
  for (const auto& c : search_cases) {
    SCOPED_TRACE(c.name);
    auto got = decode_search_locations_request(as_bytes(c.input));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), kPrefix + c.want);
  }
  // The reverse request uses the same nested box, as field 7, with the same context order.
  const std::vector<Case> reverse_cases = {
      {"latitude as varint", key(1, kVarint) + varint(1),
       "ReverseLocationsRequest.latitude: invalid wire type: Varint (expected SixtyFourBit)"},
      {"limit cut off", key(4, kVarint) + "\x80", "ReverseLocationsRequest.limit: invalid varint"},
      {"a bound as 32-bit", length_delimited(7, key(1, kFixed32) + "abcd"),
       "BoundingBox.west: ReverseLocationsRequest.within: invalid wire type: ThirtyTwoBit "
       "(expected SixtyFourBit)"},
  };
  for (const auto& c : reverse_cases) {
    SCOPED_TRACE(c.name);
    auto got = decode_reverse_locations_request(as_bytes(c.input));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), kPrefix + c.want);
  }
}

}  // namespace
}  // namespace mirta::proto
