// The docs file and the text file: the 28-byte record as encoded and decoded, the text
// ranges a record may name, and every document mirta-index writes read back by the
// service's reader.
#include "index_format/search_doc_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <string>
#include <vector>

#include "../index/index_fixture.h"
#include "data/core_search_runtime.h"
#include "index_builder.h"
#include "index_format/manifest_format.h"
#include "index_format/text_file_format.h"
#include "search/search_doc.h"

namespace mirta::index_format {
namespace {

namespace fs = std::filesystem;

std::string encoded(const SearchDoc& doc) {
  std::byte record[kSearchDocSize];
  encode_search_doc(doc, record);
  return std::string(reinterpret_cast<const char*>(record), sizeof record);
}

void expect_same(const SearchDoc& got, const SearchDoc& want) {
  EXPECT_EQ(got.id, want.id);
  // Bits, so that NaN and the sign of zero count.
  EXPECT_EQ(std::bit_cast<uint32_t>(got.latitude), std::bit_cast<uint32_t>(want.latitude));
  EXPECT_EQ(std::bit_cast<uint32_t>(got.longitude), std::bit_cast<uint32_t>(want.longitude));
  EXPECT_EQ(got.attr1, want.attr1);
  EXPECT_EQ(got.attr2, want.attr2);
  EXPECT_EQ(got.attr3, want.attr3);
  EXPECT_EQ(got.text_offset, want.text_offset);
  EXPECT_EQ(got.text_length, want.text_length);
}

TEST(SearchDocFormat, EncodesTheDocumentedLayout) {
  const SearchDoc doc{0x0102030405060708ull, 1.0f,       -2.0f, 0x11, 0x22, 0x3344,
                      0x55667788u,           0x99AABBCCu};
  const std::string want(
      "\x08\x07\x06\x05\x04\x03\x02\x01"  // id
      "\x00\x00\x80\x3F"                  // latitude 1.0
      "\x00\x00\x00\xC0"                  // longitude -2.0
      "\x11\x22"                          // attr1, attr2
      "\x44\x33"                          // attr3
      "\x88\x77\x66\x55"                  // text offset
      "\xCC\xBB\xAA\x99",                 // text length
      28);
  EXPECT_EQ(encoded(doc), want);
  expect_same(decode_search_doc(reinterpret_cast<const std::byte*>(want.data())), doc);
}

TEST(SearchDocFormat, RecordsRoundTrip) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const SearchDoc cases[] = {
      {},
      {~uint64_t{0}, -0.0f, kInf, 255, 255, kNoAttr3, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {1, std::numeric_limits<float>::quiet_NaN(), -kInf, 0, 1, 0, 0, 0},
      {42, std::numeric_limits<float>::denorm_min(), 179.99999f, 7, 0, 65534, 12, 0},
  };
  for (const SearchDoc& doc : cases) {
    const std::string bytes = encoded(doc);
    expect_same(decode_search_doc(reinterpret_cast<const std::byte*>(bytes.data())), doc);
  }
}

TEST(TextFileFormat, RangesARecordMayName) {
  const struct {
    uint64_t file_size;
    uint32_t offset;
    uint32_t length;
    bool within;
  } cases[] = {
      {10, 0, 10, true},
      {10, 10, 0, true},
      {10, 4, 7, false},
      {10, 11, 0, false},
      {0, 0, 0, true},
      {0xFFFFFFFFull, 0xFFFFFFFFu, 0, true},
      // Would wrap around in 32 bits.
      {10, 0xFFFFFFFFu, 2, false},
      {0x1FFFFFFFEull, 0xFFFFFFFFu, 0xFFFFFFFFu, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_within(c.file_size, c.offset, c.length), c.within)
        << c.file_size << " " << c.offset << " " << c.length;
  }
  constexpr uint64_t k4GiB = uint64_t{1} << 32;
  EXPECT_TRUE(text_addressable(k4GiB - 1, k4GiB - 1));
  EXPECT_FALSE(text_addressable(k4GiB, 0));
  EXPECT_FALSE(text_addressable(0, k4GiB));
}

using SearchDocRoundTrip = index::ScratchDirTest;

TEST_F(SearchDocRoundTrip, EveryDocumentReadsBackInInputOrder) {
  const auto docs = index::fixture_docs(500);
  index::write_file(dir_ / "docs.jsonl", index::to_jsonl(docs));
  index::Progress quiet(false);
  ASSERT_TRUE(index::build_index(
      {(dir_ / "docs.jsonl").string(), (dir_ / "index").string(), false, "fixture"}, quiet));
  auto runtime = load_from_manifest((dir_ / "index" / kManifestFileName).string(),
                                    std::make_shared<IndexFileCache>());
  ASSERT_TRUE(runtime) << runtime.error().message();
  ASSERT_EQ(fs::file_size(runtime->docs_path), kSearchDocSize * docs.size());

  auto files = search::SearchDocFiles::open(runtime->docs_path, runtime->text_path);
  ASSERT_TRUE(files) << files.error().message();
  std::string text;
  uint64_t text_end = 0;
  for (uint32_t n = 0; n < docs.size(); ++n) {
    const index::FixtureDoc& d = docs[n];
    auto doc = search::read_search_doc(*files, n, text);
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ(doc->id, d.id);
    EXPECT_EQ(doc->latitude, d.lat);
    EXPECT_EQ(doc->longitude, d.lon);
    // Absent attributes: 0, 0 and none.
    EXPECT_EQ(doc->attr1, d.attr1 < 0 ? 0 : d.attr1);
    EXPECT_EQ(doc->attr2, d.attr2 < 0 ? 0 : d.attr2);
    EXPECT_EQ(doc->attr3, d.attr3 < 0 ? kNoAttr3 : d.attr3);
    EXPECT_EQ(text, d.text) << n;
    // The texts follow one another in document order.
    EXPECT_EQ(doc->text_offset, text_end) << n;
    text_end += doc->text_length;
  }
  EXPECT_EQ(fs::file_size(runtime->text_path), text_end);
}

}  // namespace
}  // namespace mirta::index_format
