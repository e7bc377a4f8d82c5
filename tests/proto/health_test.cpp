/*
 * Tests the health-check service end to end: decoding of HealthCheckRequest bytes, its error
 * texts, encoding of HealthCheckResponse, the choice of serving status in check_health, and how
 * the dispatcher routes the two health paths. Inputs are raw protobuf bytes built with the
 * wire_builder helpers, so each case spells out exactly which keys, lengths and payloads reach the
 * decoder. Most tests loop over a table of cases, and the streamed case text or name identifies a
 * failing row.
 */
#include "proto/health.h"

#include <gtest/gtest.h>

#include <string>

#include "proto/dispatcher.h"
#include "wire_builder.h"

namespace mirta::proto {
namespace {

using test::as_bytes;
using test::key;
using test::length_delimited;
using test::varint;

TEST(HealthCodecTest, DecodesTheServiceNameLikeTheOtherRequests) {
  struct Case {
    std::string wire;
    std::string service;
  };
  // The last row puts a varint on field 9 and then a fixed32 on field 10 (wire type 5, so exactly
  // the four bytes "abcd" follow); the decoder must skip both and still read field 1.
  const Case cases[] = {
      {"", ""},
      {length_delimited(1, "mirta_search.MirtaSearchService"), "mirta_search.MirtaSearchService"},
      {length_delimited(1, "a") + length_delimited(1, "b"), "b"},  // the last one wins
      {key(9, 0) + varint(7) + length_delimited(1, "x") + key(10, 5) + "abcd",
       "x"},  // unknown skipped
  };
  for (const auto& c : cases) {
    auto decoded = decode_health_check_request(as_bytes(c.wire));
    // The decoder's message is streamed so a failing row shows why decoding refused it.
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(decoded.value().service, c.service);
  }
}

TEST(HealthCodecTest, BadWireGivesTheSameDecodeErrorTexts) {
  struct Case {
    std::string wire;
    std::string message;
  };
  // Errors tied to field 1 carry the "HealthCheckRequest.service:" prefix: a varint key, non-UTF-8
  // bytes, or a length of 5 with only 2 bytes behind it. Errors in the framing itself carry no
  // field: a zero byte is tag 0, key(2, 4) is an end-group tag with no open group, and a lone 0x80
  // promises a next varint byte that never comes.
  const Case cases[] = {
      {key(1, 0) + varint(1),
       "failed to decode Protobuf message: HealthCheckRequest.service: invalid wire type: Varint "
       "(expected LengthDelimited)"},
      {length_delimited(1, "\xff"),
       "failed to decode Protobuf message: HealthCheckRequest.service: invalid string value: data "
       "is not UTF-8 encoded"},
      {key(1, 2) + varint(5) + "ab",
       "failed to decode Protobuf message: HealthCheckRequest.service: buffer underflow"},
      {std::string(1, '\0'), "failed to decode Protobuf message: invalid tag value: 0"},
      {key(2, 4), "failed to decode Protobuf message: unexpected end group tag"},
      {"\x80", "failed to decode Protobuf message: invalid varint"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_health_check_request(as_bytes(c.wire));
    ASSERT_FALSE(decoded) << c.message;
    EXPECT_EQ(decoded.error().message(), c.message);
  }
}

TEST(HealthCodecTest, EncodesTheStatusAsField1AndLeavesUnknownOut) {
  struct Case {
    ServingStatus status;
    std::string wire;
  };
  // kUnknown writes nothing, so its expected wire and length are both empty; the other statuses
  // are one key byte (1 << 3 = 0x08) followed by their value.
  const Case cases[] = {
      {ServingStatus::kUnknown, ""},
      {ServingStatus::kServing, key(1, 0) + varint(1)},
      {ServingStatus::kNotServing, key(1, 0) + varint(2)},
  };
  for (const auto& c : cases) {
    // Starting from "prefix" shows that encode appends to the buffer rather than replacing it.
    std::string out = "prefix";
    encode(HealthCheckResponse{c.status}, out);
    EXPECT_EQ(out, "prefix" + c.wire);
    EXPECT_EQ(encoded_len(HealthCheckResponse{c.status}), c.wire.size());
  }
}

// Names must match byte for byte: a different case, a trailing space or the health service's own
// name are all refused with code 5, and the refusal message quotes the name it was given.
TEST(HealthCheckTest, ServingOnlyForTheWholeServerAndOurService) {
  for (const char* name : {"", "mirta_search.MirtaSearchService"}) {
    HealthCheckResponse response;
    EXPECT_EQ(check_health({name}, response), std::nullopt) << name;
    EXPECT_EQ(response.status, ServingStatus::kServing) << name;
  }
  for (const char* name : {"mirta_search.mirtasearchservice", "mirta_search.MirtaSearchService ",
                           "grpc.health.v1.Health", "other.Service", "/"}) {
    HealthCheckResponse response;
    auto status = check_health({name}, response);
    ASSERT_TRUE(status.has_value()) << name;
    EXPECT_EQ(static_cast<int>(status->code), 5) << name;  // NOT_FOUND
    EXPECT_NE(status->message.find(std::string("\"") + name + "\""), std::string::npos)
        << status->message;
  }
}

// Each search method fails the test if it is called, which proves the health paths never reach the
// search service.
class NoService final : public MirtaSearchService {
  std::optional<grpc::Status> search_locations(const SearchLocationsRequest&,
                                               SearchLocationsResponse&) const override {
    ADD_FAILURE() << "health must not reach the search";
    return std::nullopt;
  }
  std::optional<grpc::Status> get_charging_stations_in_box(
      const ChargingStationBoxRequest&, ChargingStationBoxResponse&) const override {
    ADD_FAILURE() << "health must not reach the box query";
    return std::nullopt;
  }
};

TEST(HealthDispatchTest, TheDispatcherServesCheckAndRefusesWatch) {
  MirtaSearchServiceServer server(std::make_shared<NoService>());

  auto check = server.start_call(kHealthCheckPath);
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->on_message(as_bytes(length_delimited(1, "")), true), std::nullopt);
  // A later message is decoded too, and a bad one fails the call.
  EXPECT_EQ(check->on_message(as_bytes(length_delimited(1, "other")), false), std::nullopt);
  std::string out;
  EXPECT_EQ(check->run(out), std::nullopt);
  EXPECT_EQ(out, key(1, 0) + varint(1));
  // Field 1 with wire type 1 is the wrong type for the service string, so decoding fails and the
  // call ends with kInternal.
  auto bad = check->on_message(as_bytes(key(1, 1)), false);
  ASSERT_TRUE(bad.has_value());
  EXPECT_EQ(bad->code, grpc::StatusCode::kInternal);

  // The Watch path is routed, but its first message is already refused with kUnimplemented.
  auto watch = server.start_call(kHealthWatchPath);
  ASSERT_NE(watch, nullptr);
  auto refused = watch->on_message(as_bytes(std::string()), true);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->code, grpc::StatusCode::kUnimplemented);

  // Paths must match exactly, so a lowercase method, a trailing slash, an empty method or another
  // method name all return nullptr.
  for (const char* path : {"/grpc.health.v1.Health/check", "/grpc.health.v1.Health/Check/",
                           "/grpc.health.v1.Health/", "/grpc.health.v1.Health/List"}) {
    EXPECT_EQ(server.start_call(path), nullptr) << path;
  }
}

}  // namespace
}  // namespace mirta::proto
