// Decode failures of the charger requests' new fields name the field, and unknown
// fields among the numbers the filters leave free are skipped.
#include <gtest/gtest.h>

#include <string>

#include "proto/codec.h"
#include "wire_builder.h"

namespace mirta::proto {
namespace {

using namespace test;

// Protobuf wire type numbers, passed to key() along with a field number.
constexpr int kVarint = 0, kFixed64 = 1, kLen = 2;

template <class Decode>
std::string error_of(Decode decode, const std::string& bytes) {
  // The result becomes one string, "ok" on success, so every case is checked with a single string
  // comparison.
  auto result = decode(as_bytes(bytes));
  return result.ok() ? "ok" : result.error().message();
}

TEST(ChargerDecode, FaultsNameTheField) {
  const std::string prefix = "failed to decode Protobuf message: ";
  // Each error string is computed as the array is built; the expected text names the message type
  // and field, then the fault, e.g. field 17 sent as fixed64 where a varint flag is expected, or a
  // packed latitude run of 7 bytes, one short of an 8-byte double.
  const struct {
    const char* name;
    std::string got;
    std::string want;
  } cases[] = {
      {"box flag as a double",
       error_of(decode_charging_station_box_request, key(17, kFixed64) + fixed64(1)),
       "ChargingStationBoxRequest.fast_dc_only: invalid wire type: SixtyFourBit (expected "
       "Varint)"},
      {"box total flag cut off", error_of(decode_charging_station_box_request, key(22, kVarint)),
       "ChargingStationBoxRequest.with_total: invalid varint"},
      {"plug type not UTF-8",
       error_of(decode_charging_station_box_request, length_delimited(19, "\xff")),
       "ChargingStationBoxRequest.plug_types: invalid string value: data is not UTF-8 encoded"},
      {"min power as a varint",
       error_of(decode_nearest_charging_stations_request, key(16, kVarint) + varint(5)),
       "NearestChargingStationsRequest.min_power_kw: invalid wire type: Varint (expected "
       "SixtyFourBit)"},
      {"packed latitudes not a multiple of 8",
       error_of(decode_charging_stations_along_route_request, length_delimited(1, "1234567")),
       "ChargingStationsAlongRouteRequest.latitudes: buffer underflow"},
      {"longitudes as a varint",
       error_of(decode_charging_stations_along_route_request, key(2, kVarint) + varint(1)),
       "ChargingStationsAlongRouteRequest.longitudes: invalid wire type: Varint (expected "
       "LengthDelimited)"},
      {"zoom as a string",
       error_of(decode_charging_station_clusters_request, length_delimited(5, "x")),
       "ChargingStationClustersRequest.zoom: invalid wire type: LengthDelimited (expected "
       "Varint)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, prefix + c.want) << c.name;
}

TEST(ChargerDecode, FreeNumbersBelowTheFiltersAreUnknown) {
  // 6..15 are free in every charger request, whatever their wire type.
  std::string bytes;
  // Each of fields 6..15 is written length-delimited with a one-byte payload, then field 23 as
  // fixed64 past the filter block; all four decoders must skip these and succeed.
  for (uint32_t field = 6; field <= 15; ++field) bytes += key(field, kLen) + varint(1) + "x";
  bytes += key(23, kFixed64) + fixed64(2);
  EXPECT_EQ(error_of(decode_charging_station_box_request, bytes), "ok");
  EXPECT_EQ(error_of(decode_nearest_charging_stations_request, bytes), "ok");
  EXPECT_EQ(error_of(decode_charging_stations_along_route_request, bytes), "ok");
  EXPECT_EQ(error_of(decode_charging_station_clusters_request, bytes), "ok");
}

TEST(ChargerDecode, FlagsAndListsRead) {
  // Field 17 set to 2 shows that any nonzero varint reads as true, field 18 set to 0 reads as
  // false, and two occurrences of field 20 append to operators in wire order.
  const std::string bytes = key(17, kVarint) + varint(2) + key(18, kVarint) + varint(0) +
                            length_delimited(20, "A") + length_delimited(20, "B") +
                            key(22, kVarint) + varint(1);
  auto got = decode_charging_station_box_request(as_bytes(bytes));
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->filter.fast_dc_only);
  EXPECT_FALSE(got->filter.fast_ac_only);
  EXPECT_EQ(got->filter.operators, (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(got->with_total);
}

}  // namespace
}  // namespace mirta::proto
