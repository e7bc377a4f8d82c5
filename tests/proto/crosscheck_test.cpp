// Randomized comparison with the protobuf library's generated classes: our encodings
// parse there to the same values (and match its bytes), and its encodings, with unknown
// fields and repeated occurrences mixed in, decode here to what it parses itself.
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "mirta_search.pb.h"
#include "proto/codec.h"
#include "wire_builder.h"

namespace mirta::proto {
namespace {

// Rounds per randomized test; the UTF-8 test runs twenty times as many.
constexpr int kRounds = 3000;

// A seeded generator, so each test draws the same values on every run; it mixes edge values with
// random ones so that zeros, extremes and special doubles turn up often.
class Random {
 public:
  explicit Random(uint64_t seed) : gen_(seed) {}

  uint64_t bits() { return gen_(); }
  // True with probability about 1/n; n must be nonzero.
  bool one_in(int n) { return gen_() % n == 0; }

  // Six draws in ten give a special value: a signed zero, a NaN, an infinity, an arbitrary bit
  // pattern or the smallest denormal; the other four give plain values in [-400, 400).
  double real() {
    switch (gen_() % 10) {
      case 0:
        return 0.0;
      case 1:
        return -0.0;
      case 2:
        return std::numeric_limits<double>::quiet_NaN();
      case 3:
        return one_in(2) ? std::numeric_limits<double>::infinity()
                         : -std::numeric_limits<double>::infinity();
      case 4:
        return std::bit_cast<double>(bits());  // any pattern, NaN payloads included
      case 5:
        return std::numeric_limits<double>::denorm_min();
      default:
        return std::uniform_real_distribution<double>(-400, 400)(gen_);
    }
  }

  // Zero, -1 (a ten-byte varint once sign-extended on the wire), a small value, one of the two
  // int32 limits, or any 32-bit pattern.
  int32_t int32() {
    switch (gen_() % 5) {
      case 0:
        return 0;
      case 1:
        return -1;
      case 2:
        return static_cast<int32_t>(gen_() % 256);
      case 3:
        return one_in(2) ? std::numeric_limits<int32_t>::min()
                         : std::numeric_limits<int32_t>::max();
      default:
        return static_cast<int32_t>(static_cast<uint32_t>(gen_()));
    }
  }

  // Zero one time in three; otherwise a random 64-bit value shifted right by 0..63 bits, so
  // varints of every length from one to ten bytes occur.
  uint64_t uint64() { return one_in(3) ? 0 : bits() >> (gen_() % 64); }

  // Valid UTF-8 of 1- to 4-byte characters, the edges of each length among them,
  // sometimes long enough for 2-byte lengths.
  std::string text() {
    static const char* const kChars[] = {"a",
                                         " ",
                                         "\x7f",
                                         "\xc2\x80",
                                         "\xc3\xb6",
                                         "\xdf\xbf",
                                         "\xe0\xa0\x80",
                                         "\xe2\x82\xac",
                                         "\xed\x9f\xbf",
                                         "\xee\x80\x80",
                                         "\xef\xbf\xbf",
                                         "\xf0\x90\x80\x80",
                                         "\xf0\x9f\x94\x8c",
                                         "\xf4\x8f\xbf\xbf"};
    // Empty one time in four; otherwise fewer than 24 characters (at most 92 bytes, a one-byte
    // length), or one time in eight fewer than 400 characters, which can pass 127 bytes.
    const size_t length = one_in(4) ? 0 : gen_() % (one_in(8) ? 400 : 24);
    std::string out;
    for (size_t i = 0; i < length; ++i) out += kChars[gen_() % std::size(kChars)];
    return out;
  }

 private:
  std::mt19937_64 gen_;
};

// Doubles are compared as bit patterns so that NaN payloads and the sign of zero count, which ==
// would ignore.
uint64_t bits_of(double d) { return std::bit_cast<uint64_t>(d); }
// We leave -0.0 out where protobuf writes it; on the wire it then reads back as +0.0.
double without_negative_zero(double d) { return d == 0.0 ? 0.0 : d; }
// The bits expected after a wire round trip: -0.0 comes back as +0.0, every other value unchanged.
uint64_t sent_bits(double d) { return bits_of(without_negative_zero(d)); }

// Encodes random hits on both sides and requires identical bytes, then parses our bytes with
// protobuf and checks every field, doubles bit for bit.
TEST(CrossCheck, SearchLocationsResponseMatchesProtobuf) {
  Random rnd(20261216);
  for (int round = 0; round < kRounds; ++round) {
    SearchLocationsResponse ours;
    mirta_search::SearchLocationsResponse theirs;
    // 0..11 hits, so the empty response is covered too.
    const int count = static_cast<int>(rnd.bits() % 12);
    for (int i = 0; i < count; ++i) {
      const SearchHit hit{rnd.uint64(), rnd.int32(), rnd.int32(), rnd.int32(),
                          rnd.real(),   rnd.real(),  rnd.text(),  rnd.real()};
      ours.hits.push_back(hit);
      auto* h = theirs.add_hits();
      h->set_id(hit.id);
      h->set_attr1(hit.attr1);
      h->set_attr2(hit.attr2);
      h->set_attr3(hit.attr3);
      h->set_latitude(without_negative_zero(hit.latitude));
      h->set_longitude(without_negative_zero(hit.longitude));
      h->set_text(hit.text);
      h->set_score(without_negative_zero(hit.score));
    }
    std::string bytes;
    encode(ours, bytes);
    // Exact byte equality pins field order and each value's encoding, not only what a parser reads
    // back.
    ASSERT_EQ(bytes, theirs.SerializeAsString()) << "round " << round;

    mirta_search::SearchLocationsResponse parsed;
    ASSERT_TRUE(parsed.ParseFromString(bytes)) << "round " << round;
    ASSERT_EQ(parsed.hits_size(), count);
    for (int i = 0; i < count; ++i) {
      const SearchHit& want = ours.hits[i];
      const auto& got = parsed.hits(i);
      ASSERT_EQ(got.id(), want.id);
      ASSERT_EQ(got.attr1(), want.attr1);
      ASSERT_EQ(got.attr2(), want.attr2);
      ASSERT_EQ(got.attr3(), want.attr3);
      // Latitude, longitude and score go through sent_bits, since a -0.0 sent comes back as +0.0.
      ASSERT_EQ(bits_of(got.latitude()), sent_bits(want.latitude));
      ASSERT_EQ(bits_of(got.longitude()), sent_bits(want.longitude));
      ASSERT_EQ(got.text(), want.text);
      ASSERT_EQ(bits_of(got.score()), sent_bits(want.score));
    }
  }
}

TEST(CrossCheck, ChargingStationBoxResponseMatchesProtobuf) {
  Random rnd(1450);
  for (int round = 0; round < kRounds; ++round) {
    ChargingStationBoxResponse ours;
    mirta_search::ChargingStationBoxResponse theirs;
    const int count = static_cast<int>(rnd.bits() % 12);
    for (int i = 0; i < count; ++i) {
      // Ids are uint64 draws cast to int64, so negative ids occur and take ten-byte varints.
      const MapChargingStation station{static_cast<int64_t>(rnd.uint64()), rnd.real(), rnd.real(),
                                       rnd.text(), rnd.real()};
      ours.stations.push_back(station);
      auto* s = theirs.add_stations();
      s->set_id(station.id);
      s->set_latitude(without_negative_zero(station.latitude));
      s->set_longitude(without_negative_zero(station.longitude));
      s->set_label(station.label);
      s->set_power_kw(without_negative_zero(station.power_kw));
    }
    std::string bytes;
    encode(ours, bytes);
    // The whole-message encoding must match protobuf's bytes before the per-station writer is
    // compared with it.
    ASSERT_EQ(bytes, theirs.SerializeAsString()) << "round " << round;
    // The same stations with labels left in place, written one by one, encode the same.
    std::vector<MapChargingStationView> views;
    // Sum of the exact sizes the views will take, used to size the buffer before anything is
    // written.
    size_t length = 0;
    for (const MapChargingStation& s : ours.stations) {
      // Each view refers to the label stored in ours.stations, so that vector must stay unchanged
      // while views is in use.
      views.push_back({s.id, s.latitude, s.longitude, s.label, s.power_kw});
      length += repeated_station_len(views.back());
    }
    // A zero-filled buffer of the predicted size, filled in place by put_repeated_station.
    std::string from_views(length, '\0');
    char* at = from_views.data();
    // put_repeated_station writes one station at the given position and returns the position just
    // after it.
    for (const MapChargingStationView& v : views) at = put_repeated_station(at, v);
    // Ending exactly at the buffer's end shows that repeated_station_len and put_repeated_station
    // agree on every station's size.
    ASSERT_EQ(at, from_views.data() + length) << "round " << round;
    ASSERT_EQ(from_views, bytes) << "round " << round;

    mirta_search::ChargingStationBoxResponse parsed;
    ASSERT_TRUE(parsed.ParseFromString(bytes)) << "round " << round;
    ASSERT_EQ(parsed.stations_size(), count);
    for (int i = 0; i < count; ++i) {
      const MapChargingStation& want = ours.stations[i];
      const auto& got = parsed.stations(i);
      ASSERT_EQ(got.id(), want.id);
      ASSERT_EQ(bits_of(got.latitude()), sent_bits(want.latitude));
      ASSERT_EQ(bits_of(got.longitude()), sent_bits(want.longitude));
      ASSERT_EQ(got.label(), want.label);
      ASSERT_EQ(bits_of(got.power_kw()), sent_bits(want.power_kw));
    }
  }
}

// Unknown fields `lowest`..2000 of every wire type, groups nested a few levels deep;
// never 16..31, the block the new request fields take (the charger requests' filters,
// and the filter and typo fields of SearchLocationsRequest).
void add_unknown_fields(Random& rnd, google::protobuf::UnknownFieldSet& set, int depth,
                        int lowest = 6) {
  // 0..3 fields per level, so a level may add none.
  const int count = static_cast<int>(rnd.bits() % 4);
  for (int i = 0; i < count; ++i) {
    // Uniform over lowest..2000; numbers in 16..31 are moved to 32..47, which therefore come up
    // twice as often.
    int field = lowest + static_cast<int>(rnd.bits() % (2001 - lowest));
    if (field >= 16 && field < 32) field += 16;
    switch (rnd.bits() % 5) {
      case 0:
        set.AddVarint(field, rnd.uint64());
        break;
      case 1:
        set.AddFixed32(field, static_cast<uint32_t>(rnd.bits()));
        break;
      case 2:
        set.AddFixed64(field, rnd.bits());
        break;
      case 3:
        // Up to 199 bytes, so the length prefix takes one or two varint bytes.
        set.AddLengthDelimited(field, std::string(rnd.bits() % 200, '\xff'));
        break;
      default:
        // Groups are added only while depth < 4; at depth 4 this case adds nothing, which bounds
        // the recursion.
        if (depth < 4) add_unknown_fields(rnd, *set.AddGroup(field), depth + 1, lowest);
        break;
    }
  }
}

// One to three serializations, concatenated: protobuf parses that as a merge, where
// the last occurrence of each field wins.
template <class Message>
std::string random_encoding(Random& rnd, void (*fill)(Random&, Message&), int lowest_unknown = 6) {
  std::string bytes;
  // 1..3 parts: repeated fields append across parts, and each scalar ends with the value from the
  // last part that wrote it, which the decoders must reproduce.
  const int parts = 1 + static_cast<int>(rnd.bits() % 3);
  for (int p = 0; p < parts; ++p) {
    Message m;
    fill(rnd, m);
    // Each part carries its own unknown fields, so unknown bytes sit between the known fields of
    // successive parts.
    add_unknown_fields(rnd, *m.GetReflection()->MutableUnknownFields(&m), 0, lowest_unknown);
    bytes += m.SerializeAsString();
  }
  return bytes;
}

// Lists now and then longer than the 65 entries a decoder keeps.
template <class Message>
void fill_filter(Random& rnd, Message& m) {
  // Each scalar is set with its own chance, so any mix of present and absent filter fields occurs.
  if (rnd.one_in(2)) m.set_min_power_kw(rnd.real());
  if (rnd.one_in(3)) m.set_fast_dc_only(rnd.one_in(2));
  if (rnd.one_in(3)) m.set_fast_ac_only(rnd.one_in(2));
  // Usually 0..3 entries; one list in ten takes 0..79, past what the decoder keeps, and
  // concatenated parts can lengthen lists further.
  auto entries = [&] { return static_cast<int>(rnd.bits() % (rnd.one_in(10) ? 80 : 4)); };
  for (int i = entries(); i > 0; --i) m.add_plug_types(rnd.text());
  for (int i = entries(); i > 0; --i) m.add_operators(rnd.text());
  for (int i = entries(); i > 0; --i) m.add_networks(rnd.text());
}

// The first 65 entries of a list, as our decoder keeps them.
template <class List>
std::vector<std::string> kept(const List& list) {
  std::vector<std::string> out(list.begin(), list.end());
  // Protobuf keeps every entry, so its list is cut to kMaxFilterEntries + 1 before comparing;
  // shorter lists pass unchanged.
  if (out.size() > ChargerFilterFields::kMaxFilterEntries + 1) {
    out.resize(ChargerFilterFields::kMaxFilterEntries + 1);
  }
  return out;
}

template <class Message>
void expect_filter(const ChargerFilterFields& got, const Message& want) {
  // Compared as bits, because min_power_kw may be NaN or -0.0 and the decoder must keep it exactly
  // as protobuf does.
  ASSERT_EQ(std::bit_cast<uint64_t>(got.min_power_kw),
            std::bit_cast<uint64_t>(want.min_power_kw()));
  ASSERT_EQ(got.fast_dc_only, want.fast_dc_only());
  ASSERT_EQ(got.fast_ac_only, want.fast_ac_only());
  ASSERT_EQ(got.plug_types, kept(want.plug_types()));
  ASSERT_EQ(got.operators, kept(want.operators()));
  ASSERT_EQ(got.networks, kept(want.networks()));
}

// Each field is set half the time, so absent fields must decode to their zero defaults.
void fill_search(Random& rnd, mirta_search::SearchLocationsRequest& m) {
  if (rnd.one_in(2)) m.set_query(rnd.text());
  if (rnd.one_in(2)) m.set_limit(rnd.int32());
  if (rnd.one_in(2)) m.set_near_latitude(rnd.real());
  if (rnd.one_in(2)) m.set_near_longitude(rnd.real());
  if (rnd.one_in(2)) m.set_near_radius_m(rnd.real());
}

// Same pattern as fill_search, with the shared charger filter drawn between max_results and
// with_total.
void fill_box(Random& rnd, mirta_search::ChargingStationBoxRequest& m) {
  if (rnd.one_in(2)) m.set_min_longitude(rnd.real());
  if (rnd.one_in(2)) m.set_min_latitude(rnd.real());
  if (rnd.one_in(2)) m.set_max_longitude(rnd.real());
  if (rnd.one_in(2)) m.set_max_latitude(rnd.real());
  if (rnd.one_in(2)) m.set_max_results(rnd.int32());
  fill_filter(rnd, m);
  if (rnd.one_in(2)) m.set_with_total(rnd.one_in(2));
}

// Decodes protobuf's own random encodings, with unknown fields and repeated parts, and requires
// our values to equal what it parses.
TEST(CrossCheck, SearchLocationsRequestDecodesLikeProtobuf) {
  Random rnd(7);
  for (int round = 0; round < kRounds; ++round) {
    const std::string bytes = random_encoding(rnd, fill_search);
    mirta_search::SearchLocationsRequest want;
    // Protobuf must accept its own bytes first; otherwise the round stops before our decoder runs.
    ASSERT_TRUE(want.ParseFromString(bytes));
    auto got = decode_search_locations_request(test::as_bytes(bytes));
    // The decoder's message is printed with the round, which, with the fixed seed, is enough to
    // reproduce the input.
    ASSERT_TRUE(got.ok()) << "round " << round << ": " << got.error().message();
    ASSERT_EQ(got->query, want.query());
    ASSERT_EQ(got->limit, want.limit());
    ASSERT_EQ(bits_of(got->near_latitude), bits_of(want.near_latitude()));
    ASSERT_EQ(bits_of(got->near_longitude), bits_of(want.near_longitude()));
    ASSERT_EQ(bits_of(got->near_radius_m), bits_of(want.near_radius_m()));
  }
}

TEST(CrossCheck, ChargingStationBoxRequestDecodesLikeProtobuf) {
  Random rnd(8);
  for (int round = 0; round < kRounds; ++round) {
    const std::string bytes = random_encoding(rnd, fill_box);
    mirta_search::ChargingStationBoxRequest want;
    ASSERT_TRUE(want.ParseFromString(bytes));
    auto got = decode_charging_station_box_request(test::as_bytes(bytes));
    ASSERT_TRUE(got.ok()) << "round " << round << ": " << got.error().message();
    ASSERT_EQ(bits_of(got->min_longitude), bits_of(want.min_longitude()));
    ASSERT_EQ(bits_of(got->min_latitude), bits_of(want.min_latitude()));
    ASSERT_EQ(bits_of(got->max_longitude), bits_of(want.max_longitude()));
    ASSERT_EQ(bits_of(got->max_latitude), bits_of(want.max_latitude()));
    ASSERT_EQ(got->max_results, want.max_results());
    expect_filter(got->filter, want);
    ASSERT_EQ(got->with_total, want.with_total());
  }
}

void fill_nearest(Random& rnd, mirta_search::NearestChargingStationsRequest& m) {
  if (rnd.one_in(2)) m.set_latitude(rnd.real());
  if (rnd.one_in(2)) m.set_longitude(rnd.real());
  if (rnd.one_in(2)) m.set_limit(rnd.int32());
  if (rnd.one_in(2)) m.set_max_distance_m(rnd.real());
  fill_filter(rnd, m);
}

void fill_route(Random& rnd, mirta_search::ChargingStationsAlongRouteRequest& m) {
  // The latitude and longitude lists are drawn separately, so their lengths often differ; both
  // must still decode exactly as protobuf reads them.
  for (int i = static_cast<int>(rnd.bits() % 6); i > 0; --i) m.add_latitudes(rnd.real());
  for (int i = static_cast<int>(rnd.bits() % 6); i > 0; --i) m.add_longitudes(rnd.real());
  if (rnd.one_in(2)) m.set_corridor_m(rnd.real());
  if (rnd.one_in(2)) m.set_limit(rnd.int32());
  fill_filter(rnd, m);
}

void fill_clusters(Random& rnd, mirta_search::ChargingStationClustersRequest& m) {
  if (rnd.one_in(2)) m.set_min_longitude(rnd.real());
  if (rnd.one_in(2)) m.set_min_latitude(rnd.real());
  if (rnd.one_in(2)) m.set_max_longitude(rnd.real());
  if (rnd.one_in(2)) m.set_max_latitude(rnd.real());
  if (rnd.one_in(2)) m.set_zoom(rnd.int32());
  fill_filter(rnd, m);
}

// The auto parameter lets this accept our std::vector<double> and protobuf's repeated double field
// alike.
std::vector<uint64_t> bits_of_all(const auto& values) {
  std::vector<uint64_t> out;
  for (double v : values) out.push_back(bits_of(v));
  return out;
}

// The three charger requests share one generator, so each request's draws depend on all the draws
// before it in the round.
TEST(CrossCheck, ChargerRequestsDecodeLikeProtobuf) {
  Random rnd(9);
  for (int round = 0; round < kRounds; ++round) {
    const std::string nearest_bytes = random_encoding(rnd, fill_nearest);
    mirta_search::NearestChargingStationsRequest nearest;
    ASSERT_TRUE(nearest.ParseFromString(nearest_bytes));
    auto got_nearest = decode_nearest_charging_stations_request(test::as_bytes(nearest_bytes));
    ASSERT_TRUE(got_nearest.ok()) << "round " << round << ": " << got_nearest.error().message();
    ASSERT_EQ(bits_of(got_nearest->latitude), bits_of(nearest.latitude()));
    ASSERT_EQ(bits_of(got_nearest->longitude), bits_of(nearest.longitude()));
    ASSERT_EQ(got_nearest->limit, nearest.limit());
    ASSERT_EQ(bits_of(got_nearest->max_distance_m), bits_of(nearest.max_distance_m()));
    expect_filter(got_nearest->filter, nearest);

    const std::string route_bytes = random_encoding(rnd, fill_route);
    mirta_search::ChargingStationsAlongRouteRequest route;
    ASSERT_TRUE(route.ParseFromString(route_bytes));
    auto got_route = decode_charging_stations_along_route_request(test::as_bytes(route_bytes));
    ASSERT_TRUE(got_route.ok()) << "round " << round << ": " << got_route.error().message();
    ASSERT_EQ(bits_of_all(got_route->latitudes), bits_of_all(route.latitudes()));
    ASSERT_EQ(bits_of_all(got_route->longitudes), bits_of_all(route.longitudes()));
    ASSERT_EQ(bits_of(got_route->corridor_m), bits_of(route.corridor_m()));
    ASSERT_EQ(got_route->limit, route.limit());
    expect_filter(got_route->filter, route);

    const std::string clusters_bytes = random_encoding(rnd, fill_clusters);
    mirta_search::ChargingStationClustersRequest clusters;
    ASSERT_TRUE(clusters.ParseFromString(clusters_bytes));
    auto got_clusters = decode_charging_station_clusters_request(test::as_bytes(clusters_bytes));
    ASSERT_TRUE(got_clusters.ok()) << "round " << round << ": " << got_clusters.error().message();
    ASSERT_EQ(bits_of(got_clusters->min_longitude), bits_of(clusters.min_longitude()));
    ASSERT_EQ(bits_of(got_clusters->min_latitude), bits_of(clusters.min_latitude()));
    ASSERT_EQ(bits_of(got_clusters->max_longitude), bits_of(clusters.max_longitude()));
    ASSERT_EQ(bits_of(got_clusters->max_latitude), bits_of(clusters.max_latitude()));
    ASSERT_EQ(got_clusters->zoom, clusters.zoom());
    expect_filter(got_clusters->filter, clusters);
  }
}

// Route points one value per field (unpacked), as protobuf also accepts them, mixed
// with packed runs: all append in order.
TEST(CrossCheck, RoutePointsDecodePackedAndUnpacked) {
  using namespace test;
  // Field 1 as a lone fixed64 (wire type 1), then a packed run of two, then another lone value;
  // field 2 as an empty packed run.
  const std::string bytes = key(1, 1) + fixed64(1.5) +
                            length_delimited(1, fixed64(2.5) + fixed64(3.5)) + key(1, 1) +
                            fixed64(4.5) + length_delimited(2, "");
  mirta_search::ChargingStationsAlongRouteRequest theirs;
  ASSERT_TRUE(theirs.ParseFromString(bytes));
  auto ours = decode_charging_stations_along_route_request(as_bytes(bytes));
  ASSERT_TRUE(ours.ok()) << ours.error().message();
  // Values follow wire order regardless of packing: the lone 1.5, the packed 2.5 and 3.5, then the
  // lone 4.5.
  EXPECT_EQ(ours->latitudes, (std::vector<double>{1.5, 2.5, 3.5, 4.5}));
  EXPECT_EQ(bits_of_all(ours->latitudes), bits_of_all(theirs.latitudes()));
  EXPECT_TRUE(ours->longitudes.empty());
}

// Besides byte equality with protobuf, encoded_len must predict the exact size that encode writes.
TEST(CrossCheck, ChargerResponsesMatchProtobuf) {
  Random rnd(1451);
  for (int round = 0; round < kRounds; ++round) {
    NearbyChargingStationsResponse ours;
    mirta_search::NearbyChargingStationsResponse theirs;
    // 0..7 stations; distance_m and along_m are random doubles too, so any field can hold a
    // special value.
    for (int i = static_cast<int>(rnd.bits() % 8); i > 0; --i) {
      const NearbyChargingStation s{static_cast<int64_t>(rnd.uint64()),
                                    rnd.real(),
                                    rnd.real(),
                                    rnd.text(),
                                    rnd.real(),
                                    rnd.real(),
                                    rnd.real()};
      ours.stations.push_back(s);
      auto* t = theirs.add_stations();
      t->set_id(s.id);
      t->set_latitude(without_negative_zero(s.latitude));
      t->set_longitude(without_negative_zero(s.longitude));
      t->set_label(s.label);
      t->set_power_kw(without_negative_zero(s.power_kw));
      t->set_distance_m(without_negative_zero(s.distance_m));
      t->set_along_m(without_negative_zero(s.along_m));
    }
    std::string bytes;
    encode(ours, bytes);
    ASSERT_EQ(bytes, theirs.SerializeAsString()) << "round " << round;
    ASSERT_EQ(bytes.size(), encoded_len(ours));

    ChargingStationClustersResponse clusters;
    mirta_search::ChargingStationClustersResponse their_clusters;
    for (int i = static_cast<int>(rnd.bits() % 8); i > 0; --i) {
      // cell_x and cell_y are truncated to 32 bits and station_id is reinterpreted as int64, so
      // their full ranges, negatives included, appear.
      const ChargingStationCluster c{rnd.uint64(),
                                     rnd.real(),
                                     rnd.real(),
                                     rnd.real(),
                                     static_cast<int64_t>(rnd.uint64()),
                                     static_cast<uint32_t>(rnd.uint64()),
                                     static_cast<uint32_t>(rnd.uint64())};
      clusters.clusters.push_back(c);
      auto* t = their_clusters.add_clusters();
      t->set_count(c.count);
      t->set_latitude(without_negative_zero(c.latitude));
      t->set_longitude(without_negative_zero(c.longitude));
      t->set_max_power_kw(without_negative_zero(c.max_power_kw));
      t->set_station_id(c.station_id);
      t->set_cell_x(c.cell_x);
      t->set_cell_y(c.cell_y);
    }
    clusters.total = rnd.uint64();
    their_clusters.set_total(clusters.total);
    // Cleared so that the comparison sees only the clusters' encoding.
    bytes.clear();
    encode(clusters, bytes);
    ASSERT_EQ(bytes, their_clusters.SerializeAsString()) << "round " << round;
    ASSERT_EQ(bytes.size(), encoded_len(clusters));

    // A box answer with its total after the stations.
    ChargingStationBoxResponse box;
    mirta_search::ChargingStationBoxResponse their_box;
    // The fixed numbers 1..4 leave only the label and the total random.
    box.stations.push_back({1, 2, 3, rnd.text(), 4});
    auto* s = their_box.add_stations();
    s->set_id(1);
    s->set_latitude(2);
    s->set_longitude(3);
    s->set_label(box.stations[0].label);
    s->set_power_kw(4);
    box.total = rnd.uint64();
    their_box.set_total(box.total);
    bytes.clear();
    encode(box, bytes);
    ASSERT_EQ(bytes, their_box.SerializeAsString()) << "round " << round;
    ASSERT_EQ(bytes.size(), encoded_len(box));
  }
}

// Short random byte runs, mostly high and continuation bytes, as the query: we accept
// exactly the strings protobuf accepts as UTF-8.
TEST(CrossCheck, QueryUtf8CheckAgreesWithProtobuf) {
  // Protobuf logs each rejected string; the verdict is all this test needs.
  auto* previous = google::protobuf::SetLogHandler(nullptr);
  Random rnd(16);
  int rejected = 0;
  // Twenty times the usual rounds, each with a query of 0..6 random bytes.
  for (int round = 0; round < 20 * kRounds; ++round) {
    std::string query;
    const int length = static_cast<int>(rnd.bits() % 7);
    for (int i = 0; i < length; ++i) {
      const auto byte = static_cast<uint8_t>(rnd.bits());
      // One byte in three is forced into 0x80..0xBF by keeping its low six bits; the rest can be
      // any value, so malformed sequences are common.
      query += static_cast<char>(rnd.one_in(3) ? (0x80 | (byte & 0x3F)) : byte);
    }
    // The bytes become field 1 of a SearchLocationsRequest, the field ours reports as query.
    const std::string bytes = test::length_delimited(1, query);
    mirta_search::SearchLocationsRequest theirs;
    // Protobuf's verdict is the reference: our decode must succeed exactly when its parse does.
    const bool accepted = theirs.ParseFromString(bytes);
    auto ours = decode_search_locations_request(test::as_bytes(bytes));
    ASSERT_EQ(ours.ok(), accepted) << "round " << round;
    if (accepted) {
      ASSERT_EQ(ours->query, theirs.query());
    } else {
      ++rejected;
      // On rejection our error message must be exactly this text.
      ASSERT_EQ(ours.error().message(),
                "failed to decode Protobuf message: SearchLocationsRequest.query: invalid string "
                "value: data is not UTF-8 encoded");
    }
  }
  // Restores the previous handler so that later tests log as usual.
  google::protobuf::SetLogHandler(previous);
  EXPECT_GT(rejected, kRounds);  // the run exercised rejection, not only valid text
}

// --- filters, typo tolerance and reverse lookup ---

void fill_values(Random& rnd, google::protobuf::RepeatedField<int32_t>& values) {
  const int count = static_cast<int>(rnd.bits() % 6);
  for (int i = 0; i < count; ++i) values.Add(rnd.int32());
}

template <class Message>
void fill_filters(Random& rnd, Message& m) {
  // Each list and the box appear with chance 1/2, so every combination of present and absent
  // filters is drawn.
  if (rnd.one_in(2)) fill_values(rnd, *m.mutable_attr1_in());
  if (rnd.one_in(2)) fill_values(rnd, *m.mutable_attr3_in());
  if (rnd.one_in(2)) {
    auto* box = m.mutable_within();  // present even with every bound 0
    if (rnd.one_in(2)) box->set_west(rnd.real());
    if (rnd.one_in(2)) box->set_south(rnd.real());
    if (rnd.one_in(2)) box->set_east(rnd.real());
    if (rnd.one_in(2)) box->set_north(rnd.real());
  }
}

// Also unpacked elements (one varint each) among the packed runs, which protobuf
// appends in wire order as well.
template <class Message>
void add_unpacked(Random& rnd, Message& m, int attr1_field, int attr3_field) {
  // Varints added as unknown data on attr1_field and attr3_field are written after the known
  // fields; a parser that knows those numbers appends them to the lists in wire order.
  auto* unknown = m.GetReflection()->MutableUnknownFields(&m);
  const int count = static_cast<int>(rnd.bits() % 3);
  for (int i = 0; i < count; ++i) {
    const int32_t v = rnd.int32();
    // The int32 is sign-extended to 64 bits, the way int32 goes on the wire, so negative values
    // take ten bytes.
    unknown->AddVarint(rnd.one_in(2) ? attr1_field : attr3_field,
                       static_cast<uint64_t>(int64_t{v}));
  }
}

void fill_filtered_search(Random& rnd, mirta_search::SearchLocationsRequest& m) {
  fill_search(rnd, m);
  fill_filters(rnd, m);
  // fuzzy is only ever set to true; false comes from leaving it unset.
  if (rnd.one_in(2)) m.set_fuzzy(true);
  // Fields 16 and 17 carry this request's attr1 and attr3 lists, inside the block that
  // add_unknown_fields keeps free.
  add_unpacked(rnd, m, 16, 17);
}

void fill_reverse(Random& rnd, mirta_search::ReverseLocationsRequest& m) {
  if (rnd.one_in(2)) m.set_latitude(rnd.real());
  if (rnd.one_in(2)) m.set_longitude(rnd.real());
  if (rnd.one_in(2)) m.set_radius_m(rnd.real());
  if (rnd.one_in(2)) m.set_limit(rnd.int32());
  fill_filters(rnd, m);
  add_unpacked(rnd, m, 5, 6);
}

template <class Ours, class Theirs>
void expect_same_filters(const Ours& got, const Theirs& want) {
  EXPECT_EQ(got.attr1_in, std::vector<int32_t>(want.attr1_in().begin(), want.attr1_in().end()));
  EXPECT_EQ(got.attr3_in, std::vector<int32_t>(want.attr3_in().begin(), want.attr3_in().end()));
  // ASSERT rather than EXPECT: a presence mismatch stops the check before bounds are read from an
  // absent box.
  ASSERT_EQ(got.within.has_value(), want.has_within());
  if (!got.within) return;
  EXPECT_EQ(bits_of(got.within->west), bits_of(want.within().west()));
  EXPECT_EQ(bits_of(got.within->south), bits_of(want.within().south()));
  EXPECT_EQ(bits_of(got.within->east), bits_of(want.within().east()));
  EXPECT_EQ(bits_of(got.within->north), bits_of(want.within().north()));
}

TEST(CrossCheck, FilteredSearchRequestDecodesLikeProtobuf) {
  Random rnd(16);
  for (int round = 0; round < kRounds; ++round) {
    // Adds the round number to every failure reported in this body.
    SCOPED_TRACE(round);
    const std::string bytes = random_encoding(rnd, fill_filtered_search);
    mirta_search::SearchLocationsRequest want;
    ASSERT_TRUE(want.ParseFromString(bytes));
    auto got = decode_search_locations_request(test::as_bytes(bytes));
    ASSERT_TRUE(got.ok()) << got.error().message();
    ASSERT_EQ(got->query, want.query());
    ASSERT_EQ(got->fuzzy, want.fuzzy());
    expect_same_filters(*got, want);
  }
}

TEST(CrossCheck, ReverseRequestDecodesLikeProtobuf) {
  Random rnd(17);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // Unknown field numbers start at 8 rather than 6, clear of 5 and 6, which add_unpacked writes
    // for this request.
    const std::string bytes = random_encoding(rnd, fill_reverse, 8);
    mirta_search::ReverseLocationsRequest want;
    ASSERT_TRUE(want.ParseFromString(bytes));
    auto got = decode_reverse_locations_request(test::as_bytes(bytes));
    ASSERT_TRUE(got.ok()) << got.error().message();
    ASSERT_EQ(bits_of(got->latitude), bits_of(want.latitude()));
    ASSERT_EQ(bits_of(got->longitude), bits_of(want.longitude()));
    ASSERT_EQ(bits_of(got->radius_m), bits_of(want.radius_m()));
    ASSERT_EQ(got->limit, want.limit());
    expect_same_filters(*got, want);
  }
}

SearchHit random_hit(Random& rnd) {
  return {rnd.uint64(), rnd.int32(), rnd.int32(), rnd.int32(),
          rnd.real(),   rnd.real(),  rnd.text(),  rnd.real()};
}

// Same mapping as the hit loop in SearchLocationsResponseMatchesProtobuf, with -0.0 handed to
// protobuf as +0.0.
void set_hit(const SearchHit& hit, mirta_search::SearchHit& h) {
  h.set_id(hit.id);
  h.set_attr1(hit.attr1);
  h.set_attr2(hit.attr2);
  h.set_attr3(hit.attr3);
  h.set_latitude(without_negative_zero(hit.latitude));
  h.set_longitude(without_negative_zero(hit.longitude));
  h.set_text(hit.text);
  h.set_score(without_negative_zero(hit.score));
}

TEST(CrossCheck, CorrectedQueryAndReverseResponsesMatchProtobuf) {
  Random rnd(18);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    SearchLocationsResponse search;
    mirta_search::SearchLocationsResponse their_search;
    ReverseLocationsResponse reverse;
    mirta_search::ReverseLocationsResponse their_reverse;
    // Both responses get the same number of hits each round, 0..5.
    const int count = static_cast<int>(rnd.bits() % 6);
    for (int i = 0; i < count; ++i) {
      search.hits.push_back(random_hit(rnd));
      set_hit(search.hits.back(), *their_search.add_hits());
      // A reverse hit nests a SearchHit and adds distance_m.
      reverse.hits.push_back({random_hit(rnd), rnd.real()});
      auto* r = their_reverse.add_hits();
      set_hit(reverse.hits.back().hit, *r->mutable_hit());
      // distance_m goes through without_negative_zero like every other double handed to protobuf.
      r->set_distance_m(without_negative_zero(reverse.hits.back().distance_m));
    }
    // corrected_query is set after the hits and may be empty.
    search.corrected_query = rnd.text();
    their_search.set_corrected_query(search.corrected_query);
    std::string bytes;
    encode(search, bytes);
    ASSERT_EQ(bytes.size(), encoded_len(search));
    ASSERT_EQ(bytes, their_search.SerializeAsString());
    bytes.clear();
    encode(reverse, bytes);
    ASSERT_EQ(bytes.size(), encoded_len(reverse));
    ASSERT_EQ(bytes, their_reverse.SerializeAsString());
  }
}

}  // namespace
}  // namespace mirta::proto
