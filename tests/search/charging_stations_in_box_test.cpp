/*
 * Tests the box query for charging stations: which stored records fall inside a longitude/latitude
 * box, in what order, how many are returned, and how each station's label and power are derived.
 * Requests are written in the order {min_lon, min_lat, max_lon, max_lat, max_results}. The final
 * test compares the service's direct encoder with encoding the message returned by
 * get_charging_stations_in_box, so both paths must produce identical bytes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "proto/codec.h"
#include "search/search_service_impl.h"

namespace mirta {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Sets only id, source and position, so these records have no operator, network or power.
ChargerOverlayRecord record(int64_t id, double lat, double lon) {
  ChargerOverlayRecord r;
  r.id = id;
  r.source = "src";
  r.lat = lat;
  r.lon = lon;
  return r;
}

SearchServiceImpl service_with(std::vector<ChargerOverlayRecord> records) {
  return SearchServiceImpl(std::make_shared<const CoreSearchRuntime>(),
                           std::make_shared<const ChargerStore>(std::move(records)));
}

// Expects the call to succeed and returns the station ids in response order.
std::vector<int64_t> box_ids(const SearchServiceImpl& service,
                             const proto::ChargingStationBoxRequest& request) {
  proto::ChargingStationBoxResponse response;
  EXPECT_FALSE(service.get_charging_stations_in_box(request, response).has_value());
  std::vector<int64_t> out;
  for (const auto& s : response.stations) out.push_back(s.id);
  return out;
}

TEST(ChargingStationsInBox, SelectsInclusivelyInFileOrder) {
  const double nan = std::nan("");
  const auto service =
      service_with({record(1, 10, 20), record(2, 10, 30), record(3, 15, 25), record(1, 12, 22),
                    record(4, nan, 25), record(5, 15, nan), record(6, 0, 0), record(7, 9.999, 20)});
  // Id 1 is stored twice, and both copies come back in store order. Record 7 at lat 9.999 sits
  // just below the minimum of 10 and is left out. A box whose minimum exceeds its maximum,
  // including one that would cross the antimeridian, matches nothing, and so does a NaN bound. The
  // all-zero request is the single point 0,0.
  const struct {
    const char* name;
    proto::ChargingStationBoxRequest request;
    std::vector<int64_t> expected;
  } cases[] = {
      {"edges and corners", {20, 10, 30, 15, 0}, {1, 2, 3, 1}},
      {"limit 2", {20, 10, 30, 15, 2}, {1, 2}},
      {"limit 1 is the first match", {21, 10, 30, 15, 1}, {2}},
      {"negative limit is the default", {20, 10, 30, 15, -5}, {1, 2, 3, 1}},
      {"empty request: only 0,0", {}, {6}},
      {"south above north", {20, 15, 30, 10, 0}, {}},
      {"across the antimeridian", {170, -90, -170, 90, 0}, {}},
      {"NaN bound", {20, nan, 30, 15, 0}, {}},
      {"infinite box (NaN records never match)",
       {-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), 0},
       {1, 2, 3, 1, 6, 7}},
  };
  for (const auto& c : cases) EXPECT_EQ(box_ids(service, c.request), c.expected) << c.name;
}

// With 1000 matches, a limit of 0 returns the first 800, while 900 and INT32_MAX return 900 and
// all 1000, so only the default caps the result.
TEST(ChargingStationsInBox, DefaultLimitIs800WithoutUpperCap) {
  std::vector<ChargerOverlayRecord> records;
  for (int64_t i = 0; i < 1000; ++i) records.push_back(record(i, 1, 1));
  const auto service = service_with(records);
  std::vector<int64_t> first_800(800);
  for (int64_t i = 0; i < 800; ++i) first_800[i] = i;
  EXPECT_THAT(box_ids(service, {0, 0, 2, 2, 0}), ElementsAreArray(first_800));
  EXPECT_EQ(box_ids(service, {0, 0, 2, 2, 900}).size(), 900u);
  EXPECT_EQ(box_ids(service, {0, 0, 2, 2, std::numeric_limits<int32_t>::max()}).size(), 1000u);
}

TEST(ChargingStationsInBox, LabelsAndPower) {
  auto with = [](int64_t id, std::string source, std::optional<std::string> op,
                 std::optional<std::string> network, std::optional<float> power) {
    ChargerOverlayRecord r = record(id, 1, 2);
    r.source = std::move(source);
    r.operator_name = std::move(op);
    r.network = std::move(network);
    r.power_kw = power;
    return r;
  };
  // The label is the operator if one is set, otherwise the network, otherwise the source, a
  // separator and the id. Id 4 has an empty operator and still gets an empty label rather than
  // "N", so whether a value is set, not whether it is empty, decides the choice. The minimum int64
  // id is printed in full.
  const auto service = service_with({
      with(1, "osm", "Op", "Net", 7.4f),
      with(2, "osm", std::nullopt, "Net", std::nullopt),
      with(-7, "import", std::nullopt, std::nullopt, 22.0f),
      with(4, "osm", "", "N", std::nullopt),
      with(std::numeric_limits<int64_t>::min(), "x", std::nullopt, std::nullopt, std::nullopt),
  });
  proto::ChargingStationBoxResponse response;
  ASSERT_FALSE(service.get_charging_stations_in_box({0, 0, 10, 10, 0}, response).has_value());
  std::vector<std::string> labels;
  for (const auto& s : response.stations) labels.push_back(s.label);
  EXPECT_THAT(labels, ElementsAre("Op", "Net", "import \xC2\xB7 -7", "",
                                  "x \xC2\xB7 -9223372036854775808"));
  // Power is stored as a float and widened to double, so it equals the widened 7.4f rather than
  // the literal 7.4. Missing power becomes 0.
  EXPECT_EQ(response.stations[0].power_kw, static_cast<double>(7.4f));
  EXPECT_NE(response.stations[0].power_kw, 7.4);
  EXPECT_EQ(response.stations[1].power_kw, 0.0);
  EXPECT_EQ(response.stations[2].power_kw, 22.0);
  EXPECT_EQ(response.stations[0].latitude, 1.0);
  EXPECT_EQ(response.stations[0].longitude, 2.0);
}

// The call encodes straight from the store; its bytes must be those of the messages.
TEST(ChargingStationsInBox, EncodedAnswerIsTheEncodedMessages) {
  // Ids are negative for every seventh record and large otherwise, positions lie on a 0.25 grid,
  // and sources of up to 149 bytes plus 200-byte networks make the labels long and varied.
  std::vector<ChargerOverlayRecord> records;
  for (int64_t i = 0; i < 2000; ++i) {
    ChargerOverlayRecord r =
        record(i % 7 == 0 ? -i : i * 1000003, 1 + (i % 40) * 0.25, 2 + (i % 30) * 0.25);
    // Mostly composed labels, of varied lengths, so the shared buffer fills up.
    r.source = std::string(static_cast<size_t>(i % 150), static_cast<char>('a' + i % 26));
    if (i % 5 == 0) r.operator_name = i % 10 == 0 ? "" : "Operator " + std::to_string(i);
    if (i % 3 == 0) r.network = std::string(200, 'n');
    if (i % 2 == 0) r.power_kw = static_cast<float>(i) / 3;
    records.push_back(std::move(r));
  }
  // The minimum int64 id checks that the extreme id value encodes the same way on both paths.
  records[5].id = std::numeric_limits<int64_t>::min();
  const auto service = service_with(std::move(records));
  const proto::ChargingStationBoxRequest cases[] = {
      {0, 0, 20, 20, 0},                                    // the default limit stops it
      {0, 0, 20, 20, std::numeric_limits<int32_t>::max()},  // every station
      {3, 2, 4, 3, 0},                                      // a few
      {50, 50, 60, 60, 0},                                  // none: an empty message
  };
  for (const auto& request : cases) {
    proto::ChargingStationBoxResponse response;
    ASSERT_FALSE(service.get_charging_stations_in_box(request, response).has_value());
    // Both buffers start with "prefix", so both paths must append, and the comparison also covers
    // the bytes already present.
    std::string want = "prefix";
    proto::encode(response, want);
    std::string got = "prefix";
    ASSERT_FALSE(service.encode_charging_stations_in_box(request, got).has_value());
    EXPECT_EQ(got, want) << request.max_results << " " << response.stations.size();
  }
}

}  // namespace
}  // namespace mirta
