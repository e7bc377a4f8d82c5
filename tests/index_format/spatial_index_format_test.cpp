// The spatial index: header and records as encoded and decoded, the k-d order the
// reader relies on, and the file the build writes read back with the service's reader:
// one record per document with a usable position, with its attributes, and damaged
// copies refused.
#include "index_format/spatial_index_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "../index/index_fixture.h"
#include "built_index.h"
#include "index_format/lexical_bucket_format.h"
#include "index_format/manifest_format.h"
#include "search/spatial_index.h"

namespace mirta::index_format {
namespace {

namespace fs = std::filesystem;
using index::FixtureDoc;

TEST(SpatialIndexFormat, HeaderAndRecordsRoundTrip) {
  const SpatialHeader header{64, 12345, ~uint64_t{0}, -180, -90, 180, 90};
  std::byte bytes[kSpatialHeaderSize];
  encode_spatial_header(header, bytes);
  // The length 12 is passed explicitly because the literal holds NUL bytes, which a plain char
  // pointer constructor would stop at; the expected bytes are the eight-byte magic, a version byte
  // of 1, then three zero bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 12),
            std::string("MIRTASPX\x01\0\0\0", 12));
  EXPECT_TRUE(spatial_magic_matches(bytes));
  const SpatialHeader back = decode_spatial_header(bytes);
  EXPECT_EQ(back.leaf_size, 64u);
  EXPECT_EQ(back.count, 12345u);
  // An all-ones docs_size checks that the full 64-bit width survives the encoding.
  EXPECT_EQ(back.docs_size, ~uint64_t{0});
  EXPECT_EQ(back.west, -180);
  EXPECT_EQ(back.north, 90);

  // The doc number is above the signed 32-bit limit, so a signed encoding would not round trip it.
  const SpatialRecord record{4000000000u, -89.999f, 179.5f, 255, 65535};
  std::byte raw[kSpatialRecordSize];
  // Prefilling with 0xAB makes any byte the encoder skips show up, which the check on byte 13
  // relies on.
  std::fill(std::begin(raw), std::end(raw), std::byte{0xAB});
  encode_spatial_record(record, raw);
  EXPECT_EQ(raw[13], std::byte{0});  // the pad byte is written, not left over
  const SpatialRecord r = decode_spatial_record(raw);
  EXPECT_EQ(r.doc, record.doc);
  // Exact float equality is intended: the encoding must keep the values, not round them.
  EXPECT_EQ(r.latitude, record.latitude);
  EXPECT_EQ(r.longitude, record.longitude);
  EXPECT_EQ(r.attr1, 255);
  EXPECT_EQ(r.attr3, 65535);
}

TEST(SpatialIndexFormat, PositionsOutsideTheGlobeAreLeftOut) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The bounds are inclusive, so both corners of the globe are accepted.
  EXPECT_TRUE(spatial_position_indexable(90, 180));
  EXPECT_TRUE(spatial_position_indexable(-90, -180));
  // NaN, both infinities and values half a degree past either bound are each refused, tried on
  // either coordinate.
  for (auto [lat, lon] :
       {std::pair{nan, 0.f}, {0.f, nan}, {inf, 0.f}, {0.f, -inf}, {90.5f, 0.f}, {0.f, 180.5f}}) {
    EXPECT_FALSE(spatial_position_indexable(lat, lon)) << lat << " " << lon;
  }
}

// Every range longer than a leaf is split at its median on the axis of its depth.
void expect_kd_order(const std::vector<SpatialRecord>& records, size_t left, size_t right, int axis,
                     uint32_t leaf) {
  // Ranges are inclusive, so with leaf 8 the range 0..8 (nine records) is already a leaf, while
  // 0..9 is split at index 4.
  if (right - left <= leaf) return;
  const size_t m = (left + right) / 2;
  const auto coord = [axis](const SpatialRecord& r) {
    // Axis 0 compares longitude and axis 1 latitude; the recursion passes 1 - axis, so the root
    // splits on longitude.
    return axis == 0 ? r.longitude : r.latitude;
  };
  // The comparisons are non-strict, so records equal to the median may lie on either side.
  for (size_t i = left; i < m; ++i) ASSERT_LE(coord(records[i]), coord(records[m])) << i;
  for (size_t i = m + 1; i <= right; ++i) ASSERT_GE(coord(records[i]), coord(records[m])) << i;
  // Guards the unsigned m - 1 against wrapping when the median is the range's first index.
  if (m > left) expect_kd_order(records, left, m - 1, 1 - axis, leaf);
  expect_kd_order(records, m + 1, right, 1 - axis, leaf);
}

TEST(SpatialIndexFormat, OrderIsAKdTreeAndKeepsEveryRecord) {
  std::mt19937 rng(3);
  // Sizes cover empty input, a single record, fewer than a leaf, and counts around and far above
  // the leaf size of 8.
  for (const size_t n : {0, 1, 5, 64, 65, 1000, 5000}) {
    std::vector<SpatialRecord> records;
    for (size_t i = 0; i < n; ++i) {
      // Many equal coordinates, so ties between sides are exercised.
      const float lat = static_cast<float>(static_cast<int>(rng() % 40) - 20);
      const float lon = std::uniform_real_distribution<float>(-180, 180)(rng);
      // One record in three gets longitude 0, and the doc number i identifies each record for the
      // check after ordering.
      records.push_back({static_cast<uint32_t>(i), lat, rng() % 3 ? lon : 0.f, 1, 2});
    }
    std::vector<SpatialRecord> ordered = records;
    order_spatial_records(ordered, 8);
    // An empty vector is skipped because n - 1 would wrap.
    if (n) expect_kd_order(ordered, 0, n - 1, 0, 8);
    std::vector<uint32_t> docs;
    for (const auto& r : ordered) docs.push_back(r.doc);
    std::sort(docs.begin(), docs.end());
    // After sorting, each doc number 0..n-1 must sit at its own index, so ordering neither lost
    // nor repeated a record.
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(docs[i], i);
  }
}

class SpatialIndexFileTest : public index::ScratchDirTest {
 protected:
  std::string build(const std::vector<FixtureDoc>& docs) {
    // The spatial file is read from the directory that build_fixture_index returns.
    return index::read_file(build_fixture_index(dir_, docs) / kSpatialIndexFileName);
  }
};

std::span<const std::byte> span_of(const std::string& s) {
  // The span views the string's bytes without copying, so the string must outlive it.
  return std::as_bytes(std::span(s.data(), s.size()));
}

TEST_F(SpatialIndexFileTest, HoldsEveryDocumentWithAUsablePosition) {
  std::vector<FixtureDoc> docs = index::fixture_docs(300);
  // Docs 3 and 4 fall outside the latitude and longitude bounds, so the count below is 300 - 2 =
  // 298.
  docs[3].lat = 91;  // off the globe: left out
  docs[4].lon = -200;
  docs[5].attr1 = 7;
  docs[5].attr3 = 4242;
  const std::string bytes = build(docs);
  auto index = search::SpatialIndex::parse(span_of(bytes));
  ASSERT_TRUE(index) << index.error().message();
  EXPECT_EQ(index->count(), docs.size() - 2);
  // The header's docs_size must equal the docs file's size, tying the spatial file to that build.
  EXPECT_EQ(index->docs_size(), fs::file_size(dir_ / "index" / kDocsFileName));
  const SpatialHeader header =
      decode_spatial_header(reinterpret_cast<const std::byte*>(bytes.data()));
  std::vector<bool> seen(docs.size());
  for (uint64_t i = 0; i < index->count(); ++i) {
    // Records follow the header at a fixed stride, so the i-th one is read straight from the raw
    // bytes.
    const SpatialRecord r =
        decode_spatial_record(span_of(bytes).data() + kSpatialHeaderSize + i * kSpatialRecordSize);
    ASSERT_LT(r.doc, docs.size());
    // A doc seen twice would mean a duplicated record.
    ASSERT_FALSE(seen[r.doc]);
    seen[r.doc] = true;
    const FixtureDoc& d = docs[r.doc];
    EXPECT_EQ(r.latitude, d.lat);
    EXPECT_EQ(r.longitude, d.lon);
    // A negative fixture attribute is stored as 0 for attr1 and as 65535 for attr3.
    EXPECT_EQ(r.attr1, d.attr1 < 0 ? 0 : d.attr1);
    EXPECT_EQ(r.attr3, d.attr3 < 0 ? 65535 : d.attr3);
    // Every record must lie inside the bounding box the header stores.
    EXPECT_TRUE(r.latitude >= header.south && r.latitude <= header.north);
    EXPECT_TRUE(r.longitude >= header.west && r.longitude <= header.east);
  }
  EXPECT_FALSE(seen[3]);
  EXPECT_FALSE(seen[4]);
}

TEST_F(SpatialIndexFileTest, DamagedCopiesAreRefused) {
  const std::string bytes = build(index::fixture_docs(50));
  ASSERT_TRUE(search::SpatialIndex::parse(span_of(bytes)));
  std::string bad_magic = bytes;
  bad_magic[0] = 'X';
  std::string bad_version = bytes;
  bad_version[kSpatialVersionAt] = '\x02';
  std::string huge_count = bytes;
  // Setting the count's byte at offset 7 to 0x40 makes the count disagree with the file's size.
  huge_count[kSpatialCountAt + 7] = '\x40';
  std::string zero_leaf = bytes;
  std::fill_n(zero_leaf.begin() + kSpatialLeafSizeAt, 4, '\0');
  // The cases are: one byte short, 10 bytes, bad magic, bad version, huge count, zero leaf size,
  // and one extra record. Each must fail with the corrupt prefix.
  for (const std::string& damaged :
       {bytes.substr(0, bytes.size() - 1), bytes.substr(0, 10), bad_magic, bad_version, huge_count,
        zero_leaf, bytes + std::string(kSpatialRecordSize, '\0')}) {
    auto parsed = search::SpatialIndex::parse(span_of(damaged));
    ASSERT_FALSE(parsed);
    EXPECT_TRUE(parsed.error().message().starts_with("spatial index is corrupt: "))
        << parsed.error().message();
  }
}

}  // namespace
}  // namespace mirta::index_format
