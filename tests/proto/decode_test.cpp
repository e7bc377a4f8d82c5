/*
 * Checks that the two request decoders turn hand-built Protobuf wire bytes into request structs,
 * and that each bad input yields one exact error text. Inputs are assembled with the wire_builder
 * helpers, so each case spells out its bytes field by field. Value cases compare decoded fields.
 * Error cases compare the whole message: kPrefix, then a "Message.field: " context pair when a
 * known field failed, then the base error. Errors at key level or while skipping unknown fields
 * carry no context pair.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "proto/codec.h"
#include "proto/decode_error.h"
#include "wire_builder.h"

namespace mirta::proto {
namespace {

using test::as_bytes;
using test::fixed64;
using test::key;
using test::length_delimited;
using test::varint;

// Protobuf wire type numbers, used as the second argument of key(); 6 and 7 are left out because
// the error cases use them as invalid types.
constexpr int kVarint = 0, kFixed64 = 1, kLen = 2, kStartGroup = 3, kEndGroup = 4, kFixed32 = 5;
// Every decode error message starts with this text, so the error cases list only the rest.
const std::string kPrefix = "failed to decode Protobuf message: ";

// Builds depth start-group keys for field 9, then innermost, then as many matching end-group keys;
// groups(2, "x") gives start, start, x, end, end, and depth 0 gives innermost alone.
std::string groups(int depth, const std::string& innermost = "") {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += key(9, kStartGroup);
    close += key(9, kEndGroup);
  }
  return open + innermost + close;
}

// Every kind of unknown field 9, well formed.
const std::string kUnknownFields =
    key(9, kVarint) + varint(~0ull) + key(9, kFixed64) + fixed64(1.5) + key(9, kFixed32) + "abcd" +
    length_delimited(9, "\xff\xfe not utf-8") + key(9, kStartGroup) + key(10, kVarint) + varint(3) +
    length_delimited(11, "x") + key(9, kEndGroup);

// want is aggregate-initialized in the order query, limit, near_latitude, near_longitude,
// near_radius_m, as the "all fields" case pins down.
struct SearchCase {
  const char* name;
  std::string input;
  SearchLocationsRequest want;
};

// Among other things these cases fix that a repeated scalar or string keeps its last value, that
// int32 keeps only the low 32 bits of a varint (so (1<<32)+1 decodes to 1), and how deep unknown
// groups may nest. A field may sit inside at most 99 open groups, while 100 empty nested groups
// still pass, since only their end-group tags sit at depth 100.
TEST(DecodeSearchLocationsRequest, Values) {
  // NaN and infinities go through unchanged, so the comparisons below must not rely on ==.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<SearchCase> cases = {
      {"empty payload is the default message", "", {}},
      {"all fields",
       length_delimited(1, "berlin") + key(2, kVarint) + varint(7) + key(3, kFixed64) +
           fixed64(52.5) + key(4, kFixed64) + fixed64(13.4) + key(5, kFixed64) + fixed64(1000),
       {"berlin", 7, 52.5, 13.4, 1000}},
      {"fields in any order",
       key(5, kFixed64) + fixed64(-2) + length_delimited(1, "ab"),
       {"ab", 0, 0, 0, -2}},
      {"last occurrence wins, strings too",
       length_delimited(1, "first") + key(2, kVarint) + varint(1) + length_delimited(1, "second") +
           key(2, kVarint) + varint(2),
       {"second", 2, 0, 0, 0}},
      {"an empty string replaces an earlier one",
       length_delimited(1, "ab") + length_delimited(1, ""),
       {"", 0, 0, 0, 0}},
      {"int32 keeps the low 32 bits", key(2, kVarint) + varint((1ull << 32) + 1), {"", 1, 0, 0, 0}},
      {"negative int32 as ten bytes", key(2, kVarint) + varint(~0ull), {"", -1, 0, 0, 0}},
      {"negative int32 as five bytes", key(2, kVarint) + varint(0xFFFFFFFF), {"", -1, 0, 0, 0}},
      {"int32 minimum",
       key(2, kVarint) + varint(0xFFFFFFFF80000000ull),
       {"", std::numeric_limits<int32_t>::min(), 0, 0, 0}},
      {"tenth varint byte 1 is the top bit",
       key(2, kVarint) + varint(1ull << 63),
       {"", 0, 0, 0, 0}},
      {"non-minimal varints are accepted",
       std::string("\x8a\x80\x00\x82\x00"
                   "ab",
                   7),
       {"ab", 0, 0, 0, 0}},
      {"NaN and infinities pass unchecked",
       key(3, kFixed64) + fixed64(nan) + key(4, kFixed64) + fixed64(-inf) + key(5, kFixed64) +
           fixed64(inf),
       {"", 0, nan, -inf, inf}},
      {"multi-byte UTF-8",
       length_delimited(1, "K\xc3\xb6ln \xe2\x82\xac \xf0\x9f\x94\x8c"),
       {"K\xc3\xb6ln \xe2\x82\xac \xf0\x9f\x94\x8c", 0, 0, 0, 0}},
      {"unknown fields of every wire type are skipped",
       kUnknownFields + length_delimited(1, "ab") + kUnknownFields,
       {"ab", 0, 0, 0, 0}},
      {"a large unknown field number", key(536870911, kVarint) + varint(1), {}},
      {"100 nested unknown groups", groups(100), {}},
      {"content inside 99 nested groups", groups(99, key(10, kVarint) + varint(1)), {}},
  };
  // Each case decodes on its own, so no state carries over from one case to the next.
  for (const auto& c : cases) {
    // Adds the case name to any failure reported in this iteration.
    SCOPED_TRACE(c.name);
    auto got = decode_search_locations_request(as_bytes(c.input));
    // ASSERT returns from the whole test on failure, so later cases are not checked; the streamed
    // text shows the decoder's own error.
    ASSERT_TRUE(got.ok()) << got.error().message();
    // Only the five scalar fields are compared, so other request fields are not checked here.
    EXPECT_EQ(got->query, c.want.query);
    EXPECT_EQ(got->limit, c.want.limit);
    // Doubles are compared by bit pattern, so NaN equals NaN and -0.0 differs from 0.0, which ==
    // would get wrong both ways.
    EXPECT_EQ(std::bit_cast<uint64_t>(got->near_latitude),
              std::bit_cast<uint64_t>(c.want.near_latitude));
    EXPECT_EQ(std::bit_cast<uint64_t>(got->near_longitude),
              std::bit_cast<uint64_t>(c.want.near_longitude));
    EXPECT_EQ(std::bit_cast<uint64_t>(got->near_radius_m),
              std::bit_cast<uint64_t>(c.want.near_radius_m));
  }
}

// want is initialized in the order min_longitude, min_latitude, max_longitude, max_latitude,
// max_results, matching field numbers 1 to 5.
struct BoxCase {
  const char* name;
  std::string input;
  ChargingStationBoxRequest want;
};

// max_results is an int32 like limit, so ten-byte and five-byte encodings of all ones both decode
// to -1.
TEST(DecodeChargingStationBoxRequest, Values) {
  const std::vector<BoxCase> cases = {
      {"empty payload is the default message", "", {}},
      {"bounds are numbered west, south, east, north",
       key(1, kFixed64) + fixed64(13.0) + key(2, kFixed64) + fixed64(52.0) + key(3, kFixed64) +
           fixed64(14.0) + key(4, kFixed64) + fixed64(53.0) + key(5, kVarint) + varint(25),
       {13.0, 52.0, 14.0, 53.0, 25}},
      {"max_results -1 as ten bytes", key(5, kVarint) + varint(~0ull), {0, 0, 0, 0, -1}},
      {"max_results -1 as five bytes", key(5, kVarint) + varint(0xFFFFFFFF), {0, 0, 0, 0, -1}},
      {"last occurrence wins",
       key(2, kFixed64) + fixed64(1) + key(2, kFixed64) + fixed64(-1),
       {0, -1, 0, 0, 0}},
      {"unknown fields of every wire type are skipped",
       kUnknownFields + key(5, kVarint) + varint(3) + kUnknownFields,
       {0, 0, 0, 0, 3}},
  };
  // Plain == is enough here, since none of these cases holds NaN or a signed zero.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decode_charging_station_box_request(as_bytes(c.input));
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->min_longitude, c.want.min_longitude);
    EXPECT_EQ(got->min_latitude, c.want.min_latitude);
    EXPECT_EQ(got->max_longitude, c.want.max_longitude);
    EXPECT_EQ(got->max_latitude, c.want.max_latitude);
    EXPECT_EQ(got->max_results, c.want.max_results);
  }
}

// want holds only the tail after kPrefix; the loops prepend kPrefix before comparing.
struct ErrorCase {
  const char* name;
  std::string input;
  std::string want;  // the text after the common prefix
};

// The key is checked in order: its value must fit 32 bits, then the wire type, then the tag must
// be nonzero. A bad key gives no context, while a bad known field names the message and field. A
// varint fails with "invalid varint" when it runs out of bytes, needs more than ten bytes, or has
// a tenth byte above 1, which would set bits past 64. An unclosed group also ends as "invalid
// varint", because the decoder runs out of bytes while reading the next key.
TEST(DecodeSearchLocationsRequest, Errors) {
  const std::vector<ErrorCase> cases = {
      // Key level: no context.
      {"key above 32 bits", varint(1ull << 32), "invalid key value: 4294967296"},
      {"largest key", varint(~0ull), "invalid key value: 18446744073709551615"},
      {"wire type 6", key(1, 6), "invalid wire type value: 6"},
      {"wire type 7 is checked before the tag", "\x07", "invalid wire type value: 7"},
      {"tag 0", std::string("\x00\x01", 2), "invalid tag value: 0"},
      {"tag 0 length-delimited", "\x02", "invalid tag value: 0"},
      {"key cut off", "\x8a", "invalid varint"},
      {"key of eleven bytes", std::string(10, '\x80') + "\x00", "invalid varint"},
      // Known fields: the context pair.
      {"query as varint", key(1, kVarint) + varint(1),
       "SearchLocationsRequest.query: invalid wire type: Varint (expected LengthDelimited)"},
      {"query as end group", key(1, kEndGroup),
       "SearchLocationsRequest.query: invalid wire type: EndGroup (expected LengthDelimited)"},
      {"limit as start group", key(2, kStartGroup),
       "SearchLocationsRequest.limit: invalid wire type: StartGroup (expected Varint)"},
      {"limit as 64-bit", key(2, kFixed64) + fixed64(1),
       "SearchLocationsRequest.limit: invalid wire type: SixtyFourBit (expected Varint)"},
      {"near_latitude as length-delimited", length_delimited(3, "12345678"),
       "SearchLocationsRequest.near_latitude: invalid wire type: LengthDelimited (expected "
       "SixtyFourBit)"},
      {"near_radius_m as 32-bit", key(5, kFixed32) + "abcd",
       "SearchLocationsRequest.near_radius_m: invalid wire type: ThirtyTwoBit (expected "
       "SixtyFourBit)"},
      {"double cut short", key(4, kFixed64) + "1234567",
       "SearchLocationsRequest.near_longitude: buffer underflow"},
      {"string longer than the rest", key(1, kLen) + varint(5) + "abcd",
       "SearchLocationsRequest.query: buffer underflow"},
      {"string length cut off", key(1, kLen) + "\xff",
       "SearchLocationsRequest.query: invalid varint"},
      {"limit of eleven bytes", key(2, kVarint) + std::string(10, '\xff') + "\x01",
       "SearchLocationsRequest.limit: invalid varint"},
      {"limit with a tenth byte of 2", key(2, kVarint) + std::string(9, '\xff') + "\x02",
       "SearchLocationsRequest.limit: invalid varint"},
      {"limit cut off", key(2, kVarint) + "\xff\xff",
       "SearchLocationsRequest.limit: invalid varint"},
      {"overlong UTF-8", length_delimited(1, "a\xc0\x80"),
       "SearchLocationsRequest.query: invalid string value: data is not UTF-8 encoded"},
      {"UTF-8 surrogate", length_delimited(1, "\xed\xa0\x80"),
       "SearchLocationsRequest.query: invalid string value: data is not UTF-8 encoded"},
      {"above U+10FFFF", length_delimited(1, "\xf4\x90\x80\x80"),
       "SearchLocationsRequest.query: invalid string value: data is not UTF-8 encoded"},
      {"truncated sequence", length_delimited(1, "abcdefgh\xe2\x82"),
       "SearchLocationsRequest.query: invalid string value: data is not UTF-8 encoded"},
      {"lone continuation byte", length_delimited(1, "\x80"),
       "SearchLocationsRequest.query: invalid string value: data is not UTF-8 encoded"},
      {"a later bad field fails the whole message",
       length_delimited(1, "ok") + key(2, kVarint) + varint(3) + key(1, kFixed32),
       "SearchLocationsRequest.query: invalid wire type: ThirtyTwoBit (expected LengthDelimited)"},
      // Skipping unknown fields: no context.
      {"unknown varint cut off", key(9, kVarint) + "\x80", "invalid varint"},
      {"unknown 32-bit cut short", key(9, kFixed32) + "abc", "buffer underflow"},
      {"unknown 64-bit cut short", key(9, kFixed64) + "abcdefg", "buffer underflow"},
      {"unknown length-delimited past the end", key(9, kLen) + varint(4) + "abc",
       "buffer underflow"},
      {"unknown length-delimited length cut off", key(9, kLen), "invalid varint"},
      {"group never closed", key(9, kStartGroup) + key(10, kVarint) + varint(1), "invalid varint"},
      {"group closed with another field number", key(9, kStartGroup) + key(10, kEndGroup),
       "unexpected end group tag"},
      {"end group with no open group", key(9, kEndGroup), "unexpected end group tag"},
      {"bad key inside a group", key(9, kStartGroup) + std::string("\x00", 1),
       "invalid tag value: 0"},
      {"101 nested groups", groups(101), "recursion limit reached"},
      {"content inside 100 nested groups", groups(100, key(10, kVarint) + varint(1)),
       "recursion limit reached"},
  };
  // Each case must fail, and the full message text must match exactly, context included.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decode_search_locations_request(as_bytes(c.input));
    // ASSERT_FALSE ends the test before error() is read from a result that succeeded.
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), kPrefix + c.want);
  }
}

// Same error shapes as the search request: known fields 1 to 5 get a
// "ChargingStationBoxRequest.field: " pair, while tag, wire type and group depth errors get none.
TEST(DecodeChargingStationBoxRequest, Errors) {
  const std::vector<ErrorCase> cases = {
      {"min_latitude as varint", key(2, kVarint) + varint(1),
       "ChargingStationBoxRequest.min_latitude: invalid wire type: Varint (expected SixtyFourBit)"},
      {"max_results as 64-bit", key(5, kFixed64) + fixed64(1),
       "ChargingStationBoxRequest.max_results: invalid wire type: SixtyFourBit (expected Varint)"},
      {"min_longitude cut short", key(1, kFixed64) + "1234",
       "ChargingStationBoxRequest.min_longitude: buffer underflow"},
      {"max_longitude as end group", key(3, kEndGroup),
       "ChargingStationBoxRequest.max_longitude: invalid wire type: EndGroup (expected "
       "SixtyFourBit)"},
      {"max_latitude as 32-bit", key(4, kFixed32) + "abcd",
       "ChargingStationBoxRequest.max_latitude: invalid wire type: ThirtyTwoBit (expected "
       "SixtyFourBit)"},
      {"max_results cut off", key(5, kVarint) + "\x80",
       "ChargingStationBoxRequest.max_results: invalid varint"},
      {"tag 0", std::string("\x00", 1), "invalid tag value: 0"},
      {"wire type 7", key(5, 7), "invalid wire type value: 7"},
      {"101 nested groups", groups(101), "recursion limit reached"},
  };
  // Same loop as the search errors, run against the box decoder.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decode_charging_station_box_request(as_bytes(c.input));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), kPrefix + c.want);
  }
}

// push returns the error itself, so calls chain, and display_text prints pairs in the order they
// were pushed, each as "Message.field: ".
TEST(DecodeError, DisplayTextListsContextPairsInOrderAdded) {
  DecodeError error("buffer underflow");
  // With no pairs the text is kPrefix followed by the base message.
  EXPECT_EQ(error.display_text(), kPrefix + "buffer underflow");
  error.push("Inner", "a").push("Outer", "b");
  // "Inner" was pushed first, so it comes first; the nested decoders rely on this to print the
  // innermost field before the enclosing one.
  EXPECT_EQ(error.display_text(), kPrefix + "Inner.a: Outer.b: buffer underflow");
}

}  // namespace
}  // namespace mirta::proto
