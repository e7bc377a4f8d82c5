/*
 * Tests how MirtaSearchServiceServer turns a method path into a call and a call into a service
 * operation. start_call returns a call object only for the exact method paths, otherwise nullptr.
 * On a call, on_message decodes the request bytes and returns a status only when decoding fails;
 * run then invokes the service and appends the encoded response to the given string. FakeService
 * stands in for the service, recording each request it receives and answering with a fixed
 * response or with a preset status.
 */
#include "proto/dispatcher.h"

#include <gtest/gtest.h>

#include <string>

#include "proto/codec.h"
#include "wire_builder.h"

namespace mirta::proto {
namespace {

using test::as_bytes;
using test::fixed64;
using test::key;
using test::length_delimited;
using test::varint;

// Records what the dispatcher hands over and answers with a fixed response or status.
class FakeService final : public MirtaSearchService {
 public:
  // The service methods are const overrides, so the fields they write must be mutable.
  mutable SearchLocationsRequest last_search;
  mutable ChargingStationBoxRequest last_box;
  mutable int calls = 0;
  // Set by a test before the call; when present, both methods return it instead of filling the
  // response.
  std::optional<grpc::Status> fail;

  // Returns before touching response when fail is set, so the status test can check that no
  // response bytes were written.
  std::optional<grpc::Status> search_locations(const SearchLocationsRequest& request,
                                               SearchLocationsResponse& response) const override {
    ++calls;
    last_search = request;
    if (fail) return fail;
    // The single hit echoes the request's query as its text, which lets the test rebuild the
    // expected bytes.
    response.hits.push_back({.id = 9, .attr3 = -1, .text = request.query});
    return std::nullopt;
  }
  std::optional<grpc::Status> get_charging_stations_in_box(
      const ChargingStationBoxRequest& request,
      ChargingStationBoxResponse& response) const override {
    ++calls;
    last_box = request;
    if (fail) return fail;
    // Adds max_results stations; zero or a negative count adds none, giving an empty response.
    for (int i = 0; i < request.max_results; ++i)
      response.stations.push_back({.id = i, .label = ""});
    return std::nullopt;
  }
};

// Each test gets a new fake and a server that shares it.
class DispatcherTest : public ::testing::Test {
 protected:
  // Declared before server_, so fake_ is already constructed when server_ is built from it.
  std::shared_ptr<FakeService> fake_ = std::make_shared<FakeService>();
  MirtaSearchServiceServer server_{fake_};
};

// Matching is exact: case, a trailing slash, a query string, a doubled slash, an unknown method,
// another service and the empty path each give nullptr.
TEST_F(DispatcherTest, OnlyTheExactMethodPathsStartACall) {
  EXPECT_NE(server_.start_call("/mirta_search.MirtaSearchService/SearchLocations"), nullptr);
  EXPECT_NE(server_.start_call("/mirta_search.MirtaSearchService/GetChargingStationsInBox"),
            nullptr);
  for (const char* path :
       {"/mirta_search.MirtaSearchService/searchLocations",
        "/mirta_search.MirtaSearchService/SearchLocations/",
        "/mirta_search.MirtaSearchService/SearchLocations?x=1",
        "//mirta_search.MirtaSearchService/SearchLocations",
        "/mirta_search.MirtaSearchService/Unknown", "/mirta_search.MirtaSearchService/",
        "/other.Service/SearchLocations", "/", ""}) {
    // The path is printed with any failure, since the loop has no SCOPED_TRACE.
    EXPECT_EQ(server_.start_call(path), nullptr) << path;
  }
}

TEST_F(DispatcherTest, SearchLocationsRunsTheOperationAndAppendsTheEncodedResponse) {
  auto call = server_.start_call(kSearchLocationsPath);
  const std::string request = length_delimited(1, "berlin") + key(2, 0) + varint(5);
  // on_message with first set only decodes and reports no error; the service is not called yet.
  EXPECT_EQ(call->on_message(as_bytes(request), true), std::nullopt);
  EXPECT_EQ(fake_->calls, 0);  // decoding alone runs nothing

  // Five zero bytes stand in for what the transport wrote before; run must append after them, not
  // overwrite them.
  std::string out(5, '\0');  // whatever the transport put first stays
  EXPECT_EQ(call->run(out), std::nullopt);
  EXPECT_EQ(fake_->calls, 1);
  EXPECT_EQ(fake_->last_search.query, "berlin");
  EXPECT_EQ(fake_->last_search.limit, 5);
  std::string want(5, '\0');
  // The expected output is the same five bytes followed by encode of the hit the fake returns.
  encode(SearchLocationsResponse{{{.id = 9, .attr3 = -1, .text = "berlin"}}}, want);
  EXPECT_EQ(out, want);
}

// An empty station list encodes to zero bytes, so out stays empty even though run succeeds.
TEST_F(DispatcherTest, BoxCallWithNoStationsAppendsNothing) {
  auto call = server_.start_call(kGetChargingStationsInBoxPath);
  // Only min_longitude and max_latitude are sent; the other bounds keep their defaults.
  const std::string request = key(1, 1) + fixed64(-1.5) + key(4, 1) + fixed64(2.5);
  ASSERT_EQ(call->on_message(as_bytes(request), true), std::nullopt);
  std::string out;
  EXPECT_EQ(call->run(out), std::nullopt);
  EXPECT_EQ(out, "");
  EXPECT_EQ(fake_->last_box.min_longitude, -1.5);
  EXPECT_EQ(fake_->last_box.max_latitude, 2.5);
}

// A message with first false is still decoded, but only the first message's values reach the
// service: max_results stays 2, not 7.
TEST_F(DispatcherTest, LaterMessagesAreDecodedAndDropped) {
  auto call = server_.start_call(kGetChargingStationsInBoxPath);
  ASSERT_EQ(call->on_message(as_bytes(key(5, 0) + varint(2)), true), std::nullopt);
  ASSERT_EQ(call->on_message(as_bytes(key(5, 0) + varint(7)), false), std::nullopt);
  std::string out;
  ASSERT_EQ(call->run(out), std::nullopt);
  EXPECT_EQ(fake_->last_box.max_results, 2);
}

// A decode failure in the first or in a later message is returned by on_message as kInternal,
// carrying the full decode text and no metadata.
TEST_F(DispatcherTest, DecodeFailuresAreInternalWithTheDecodeText) {
  const std::string bad = key(2, 0) + varint(1);  // min_latitude as a varint
  const std::string want =
      "failed to decode Protobuf message: ChargingStationBoxRequest.min_latitude: invalid wire "
      "type: Varint (expected SixtyFourBit)";
  for (bool first : {true, false}) {
    SCOPED_TRACE(first ? "first message" : "second message");
    auto call = server_.start_call(kGetChargingStationsInBoxPath);
    if (!first) {
      // An empty payload decodes to the default request, so only the bad second message fails.
      ASSERT_EQ(call->on_message(as_bytes(""), true), std::nullopt);
    }
    auto status = call->on_message(as_bytes(bad), first);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, grpc::StatusCode::kInternal);
    EXPECT_EQ(status->message, want);
    EXPECT_TRUE(status->metadata.empty());
  }
}

// A status from the operation is returned by run unchanged, and out stays empty because the fake
// returns before filling the response.
TEST_F(DispatcherTest, StatusFromTheOperationIsPassedOnAndNothingIsEncoded) {
  fake_->fail =
      grpc::Status{grpc::StatusCode::kInvalidArgument, "query must be at least 2 characters", {}};
  auto call = server_.start_call(kSearchLocationsPath);
  ASSERT_EQ(call->on_message(as_bytes(length_delimited(1, "a")), true), std::nullopt);
  std::string out;
  auto status = call->run(out);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, grpc::StatusCode::kInvalidArgument);
  EXPECT_EQ(status->message, "query must be at least 2 characters");
  EXPECT_EQ(out, "");
}

// The server and its copy share ownership of the service, and a call keeps it alive after both are
// destroyed; only resetting the call releases the last owner.
TEST_F(DispatcherTest, CallsShareTheServiceObjectAndOutliveTheDispatcher) {
  auto fake = std::make_shared<FakeService>();
  std::weak_ptr<FakeService> weak = fake;
  std::unique_ptr<grpc::UnaryCall> call;
  {
    MirtaSearchServiceServer server(std::move(fake));
    MirtaSearchServiceServer copy = server;
    call = copy.start_call(kSearchLocationsPath);
  }
  // Server and copy are gone here, so the call alone holds the service.
  ASSERT_FALSE(weak.expired());
  ASSERT_EQ(call->on_message(as_bytes(length_delimited(1, "ab")), true), std::nullopt);
  std::string out;
  EXPECT_EQ(call->run(out), std::nullopt);
  call.reset();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace mirta::proto
