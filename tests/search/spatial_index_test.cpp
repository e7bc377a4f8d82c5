// The nearest-first walk of the spatial index against a brute-force scan of the same
// records: random points (the poles, the antimeridian, empty oceans among them), radii
// from 1 m to 20,000 km, limits and filters; and the distance bound of a box, which
// the walk's exactness rests on, against positions inside the box.
#include "search/spatial_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core_search/geo_bias.h"

namespace mirta::search {
namespace {

using index_format::SpatialRecord;

// Distance in metres from the query point to a record, through the core_search bias distance. The
// brute force uses it, and the index's distances must equal it bit for bit.
double distance(double lat, double lon, const SpatialRecord& r) {
  return core_search::bias_distance_m(r.latitude, r.longitude, {lat, lon, 1});
}

// Clusters at the poles and across the antimeridian, a dense town with duplicate
// positions, and scattered land; nothing in the middle of the Pacific's south.
std::vector<SpatialRecord> make_records(std::mt19937& rng, size_t n) {
  std::vector<SpatialRecord> out;
  std::uniform_real_distribution<float> unit(0, 1);
  for (uint32_t i = 0; i < n; ++i) {
    float lat;
    float lon;
    // The six branches are: a north cap at 89–90°, a south cap within half a degree of −90°, and a
    // strip within half a degree either side of the antimeridian. Then a 20 by 20 grid 0.001°
    // apart near 52.5, 13.4 that repeats positions, and, for the remaining two of six draws, a
    // region 0–70° N, 20° W–40° E.
    switch (rng() % 6) {
      case 0:
        lat = 89 + unit(rng);
        lon = -180 + 360 * unit(rng);
        break;
      case 1:
        lat = -90 + unit(rng) * 0.5f;
        lon = -180 + 360 * unit(rng);
        break;
      case 2:
        lat = -20 + 40 * unit(rng);
        lon = rng() % 2 ? 179.5f + 0.5f * unit(rng) : -180 + 0.5f * unit(rng);
        break;
      case 3:
        lat = 52.5f + static_cast<float>(rng() % 20) * 0.001f;  // repeated positions
        lon = 13.4f + static_cast<float>(rng() % 20) * 0.001f;
        break;
      default:
        lat = 0 + 70 * unit(rng);
        lon = -20 + 60 * unit(rng);
        break;
    }
    // The doc number is i, so records start in document order. The two attribute values, 0–3 and
    // 0–4, cover the ranges random_filters draws from.
    out.push_back({i, lat, lon, static_cast<uint8_t>(rng() % 4), static_cast<uint16_t>(rng() % 5)});
  }
  return out;
}

// Builds the bytes of a spatial index file. The records are taken by copy because
// order_spatial_records rearranges them for the leaf size; the header and each record are then
// encoded back to back.
std::string file_of(std::vector<SpatialRecord> records, uint32_t leaf) {
  using namespace index_format;
  order_spatial_records(records, leaf);
  SpatialHeader header = spatial_header_for(records, 1234);
  // The header is forced to the leaf size the records were ordered for.
  header.leaf_size = leaf;
  std::string bytes(kSpatialHeaderSize + records.size() * kSpatialRecordSize, '\0');
  auto* p = reinterpret_cast<std::byte*>(bytes.data());
  encode_spatial_header(header, p);
  for (size_t i = 0; i < records.size(); ++i) {
    encode_spatial_record(records[i], p + kSpatialHeaderSize + i * kSpatialRecordSize);
  }
  return bytes;
}

// Reference answer: every record passing the filters within the radius, inclusive, nearest first,
// at most limit of them.
std::vector<NearbyDoc> brute_force(const std::vector<SpatialRecord>& records, double lat,
                                   double lon, double radius, size_t limit,
                                   const SearchFilters& filters) {
  std::vector<NearbyDoc> all;
  for (const SpatialRecord& r : records) {
    if (!filters.admits(r.attr1, r.attr3, r.latitude, r.longitude)) continue;
    const double d = distance(lat, lon, r);
    if (d <= radius) all.push_back({r.doc, d});
  }
  // stable_sort keeps equal distances in document order, so the index must break ties the same
  // way; the duplicate grid positions make such ties common.
  std::stable_sort(all.begin(), all.end(), [](const NearbyDoc& a, const NearbyDoc& b) {
    return a.distance_m < b.distance_m;  // records are in document order
  });
  if (all.size() > limit) all.resize(limit);
  return all;
}

// Each filter is present one time in four, and attr3 may list 3 twice. The box's south lies from
// −90° to 59°, its north up to 59° higher and capped at 90°, and its east from 100° below to 199°
// above west.
SearchFilters random_filters(std::mt19937& rng) {
  std::vector<int32_t> attr1;
  std::vector<int32_t> attr3;
  std::optional<proto::BoundingBox> box;
  if (rng() % 4 == 0) attr1 = {static_cast<int32_t>(rng() % 4)};
  if (rng() % 4 == 0) attr3 = {static_cast<int32_t>(rng() % 5), 3};
  if (rng() % 4 == 0) {
    const double south = -90 + static_cast<double>(rng() % 150);
    const double west = -180 + static_cast<double>(rng() % 360);
    box = proto::BoundingBox{west, south, west + static_cast<double>(rng() % 300) - 100,
                             std::min(90.0, south + static_cast<double>(rng() % 60))};
    if (box->east > 180) box->east -= 360;  // across the antimeridian
  }
  auto f = SearchFilters::make(attr1, attr3, box);
  // make must accept every combination drawn here.
  EXPECT_TRUE(f);
  return *f;
}

TEST(SpatialIndex, NearestMatchesABruteForceScan) {
  std::mt19937 rng(11);
  const std::vector<SpatialRecord> records = make_records(rng, 6000);
  // Leaf sizes from one record per leaf upward, each walked with 400 queries and compared record
  // by record.
  for (const uint32_t leaf : {1u, 16u, 64u}) {
    const std::string bytes = file_of(records, leaf);
    auto index = SpatialIndex::parse(std::as_bytes(std::span(bytes.data(), bytes.size())));
    ASSERT_TRUE(index) << index.error().message();
    std::vector<NearbyDoc> got;
    // The poles, both sides of the antimeridian, the empty south Pacific, inside the town grid,
    // and near the north pole at the antimeridian.
    const std::vector<std::pair<double, double>> fixed = {
        {90, 0}, {-90, 45}, {0, 180}, {0, -180}, {-45, -130}, {52.505, 13.405}, {89.5, 179.9}};
    for (int q = 0; q < 400; ++q) {
      double lat;
      double lon;
      if (q < static_cast<int>(fixed.size())) {
        std::tie(lat, lon) = fixed[q];
      } else {
        // Other query points lie within a degree of a random record in each coordinate, clamped to
        // valid coordinates.
        const SpatialRecord& near = records[rng() % records.size()];
        lat = std::clamp(near.latitude + (static_cast<double>(rng() % 2001) - 1000) / 1000, -90.0,
                         90.0);
        lon = std::clamp(near.longitude + (static_cast<double>(rng() % 2001) - 1000) / 1000, -180.0,
                         180.0);
      }
      const double radii[] = {1, 100, 5000, 300000, 3e6, 2e7};
      // Every fifth: a radius that some document lies exactly at, near or far.
      const double radius = q % 5 == 4
                                ? std::min(2e7, distance(lat, lon, records[rng() % records.size()]))
                                : radii[rng() % std::size(radii)];
      const size_t limit = 1 + rng() % 100;
      // Filters apply on every third query; the default filters admit everything.
      const SearchFilters filters = q % 3 ? SearchFilters() : random_filters(rng);
      // got is reused across queries, so nearest must replace its contents rather than append to
      // them.
      index->nearest(lat, lon, radius, limit, filters, got);
      const std::vector<NearbyDoc> want = brute_force(records, lat, lon, radius, limit, filters);
      ASSERT_EQ(got.size(), want.size()) << "leaf " << leaf << " query " << q;
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].doc, want[i].doc) << "leaf " << leaf << " query " << q << " at " << i;
        ASSERT_EQ(got[i].distance_m, want[i].distance_m);
      }
    }
  }
}

// Boxes never cross the antimeridian here, since west is swapped below east. A quarter are a
// thousandth as wide, and one query point in seven sits at the north pole. The bound must never
// exceed the true distance to any position drawn inside.
TEST(SpatialIndex, BoxBoundNeverExceedsTheDistanceToAPositionInside) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> lat_of(-90, 90);
  std::uniform_real_distribution<double> lon_of(-180, 180);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int i = 0; i < 20000; ++i) {
    double south = lat_of(rng);
    double north = lat_of(rng);
    if (south > north) std::swap(south, north);
    double west = lon_of(rng);
    double east = lon_of(rng);
    if (west > east) std::swap(west, east);
    if (i % 4 == 0) east = west + (east - west) * 0.001;  // thin boxes
    const double lat = i % 7 == 0 ? 90 : lat_of(rng);
    const double lon = lon_of(rng);
    const double bound = box_distance_bound_m(lat, lon, west, south, east, north);
    for (int k = 0; k < 8; ++k) {
      // Positions are rounded to float as records store them, which can push one just outside the
      // box; those are skipped.
      const SpatialRecord inside{0, static_cast<float>(south + (north - south) * unit(rng)),
                                 static_cast<float>(west + (east - west) * unit(rng)), 0, 0};
      if (inside.latitude < south || inside.latitude > north || inside.longitude < west ||
          inside.longitude > east) {
        continue;  // rounded out of the box
      }
      ASSERT_LE(bound, distance(lat, lon, inside))
          << lat << "," << lon << " box " << west << " " << south << " " << east << " " << north;
    }
  }
}

TEST(SpatialIndex, AnEmptyIndexFindsNothing) {
  const std::string bytes = file_of({}, 64);
  auto index = SpatialIndex::parse(std::as_bytes(std::span(bytes.data(), bytes.size())));
  ASSERT_TRUE(index);
  // got starts with a stale entry, which nearest must clear even when it finds nothing.
  std::vector<NearbyDoc> got{{1, 1}};
  index->nearest(0, 0, 2e7, 100, SearchFilters(), got);
  EXPECT_TRUE(got.empty());
}

}  // namespace
}  // namespace mirta::search
