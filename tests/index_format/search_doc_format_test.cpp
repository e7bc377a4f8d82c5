// The docs file and the text file: both records as encoded and decoded, the text ranges
// a record may name and when the wide record is needed, and every document mirta-index
// writes read back by the service's reader, in either record.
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

std::string encoded(const SearchDoc& doc, SearchDocLayout layout) {
  std::byte record[kWideSearchDocSize];
  encode_search_doc(doc, layout, record);
  return std::string(reinterpret_cast<const char*>(record), layout.record_size);
}

SearchDoc decoded(const std::string& bytes, SearchDocLayout layout) {
  EXPECT_EQ(bytes.size(), layout.record_size);
  return decode_search_doc(reinterpret_cast<const std::byte*>(bytes.data()), layout);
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

const std::string kNarrowBytes(
    "\x08\x07\x06\x05\x04\x03\x02\x01"  // id
    "\x00\x00\x80\x3F"                  // latitude 1.0
    "\x00\x00\x00\xC0"                  // longitude -2.0
    "\x11\x22"                          // attr1, attr2
    "\x44\x33"                          // attr3
    "\x88\x77\x66\x55"                  // text offset (low half)
    "\xCC\xBB\xAA\x99",                 // text length
    28);

TEST(SearchDocFormat, EncodesTheDocumentedLayouts) {
  SearchDoc doc{0x0102030405060708ull, 1.0f, -2.0f, 0x11, 0x22, 0x3344, 0x55667788u, 0x99AABBCCu};
  EXPECT_EQ(encoded(doc, kNarrowDocs), kNarrowBytes);
  expect_same(decoded(kNarrowBytes, kNarrowDocs), doc);
  // The wide record is the narrow one and the offset's high half.
  doc.text_offset = 0xA1B2C3D455667788ull;
  const std::string wide = kNarrowBytes + std::string("\xD4\xC3\xB2\xA1", 4);
  EXPECT_EQ(encoded(doc, kWideDocs), wide);
  expect_same(decoded(wide, kWideDocs), doc);
  EXPECT_EQ(search_doc_text_offset(reinterpret_cast<const std::byte*>(wide.data()), kWideDocs),
            doc.text_offset);
  EXPECT_EQ(search_doc_text_offset(reinterpret_cast<const std::byte*>(wide.data()), kNarrowDocs),
            0x55667788u);
}

TEST(SearchDocFormat, RecordsRoundTrip) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr uint64_t k4GiB = uint64_t{1} << 32;
  const struct {
    SearchDoc doc;
    bool narrow_too;  // whether the narrow record holds its offset
  } cases[] = {
      {{}, true},
      {{~uint64_t{0}, -0.0f, kInf, 255, 255, kNoAttr3, 0xFFFFFFFFu, 0xFFFFFFFFu}, true},
      {{1, std::numeric_limits<float>::quiet_NaN(), -kInf, 0, 1, 0, 0, 0}, true},
      {{42, std::numeric_limits<float>::denorm_min(), 179.99999f, 7, 0, 65534, 12, 0}, true},
      {{7, 1.5f, 2.5f, 3, 4, 5, k4GiB, 9}, false},
      {{8, 1.5f, 2.5f, 3, 4, 5, k4GiB + 0xFFFFFFFFu, 0xFFFFFFFFu}, false},
      {{9, -90.0f, 180.0f, 0, 0, kNoAttr3, ~uint64_t{0}, 1}, false},
  };
  for (const auto& c : cases) {
    expect_same(decoded(encoded(c.doc, kWideDocs), kWideDocs), c.doc);
    if (c.narrow_too) expect_same(decoded(encoded(c.doc, kNarrowDocs), kNarrowDocs), c.doc);
  }
}

TEST(TextFileFormat, RangesARecordMayName) {
  const struct {
    uint64_t file_size;
    uint64_t offset;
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
      // Offsets of the wide record.
      {0x100000005ull, 0x100000000ull, 5, true},
      {0x100000005ull, 0x100000001ull, 5, false},
      {0x100000005ull, 0x100000006ull, 0, false},
      // Would wrap around in 64 bits.
      {~uint64_t{0}, ~uint64_t{0} - 1, 2, false},
      {~uint64_t{0}, ~uint64_t{0}, 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_within(c.file_size, c.offset, c.length), c.within)
        << c.file_size << " " << c.offset << " " << c.length;
  }
}

// A text that starts at the last byte of the first 4 GiB still fits the narrow record,
// whatever its length; the next byte needs the wide one.
TEST(TextFileFormat, TheWideRecordStartsPast4GiB) {
  constexpr uint64_t k4GiB = uint64_t{1} << 32;
  const std::pair<uint64_t, bool> offsets[] = {{0, false},         {k4GiB - 2, false},
                                               {k4GiB - 1, false}, {k4GiB, true},
                                               {k4GiB + 1, true},  {~uint64_t{0}, true}};
  for (const auto& [offset, wide] : offsets) EXPECT_EQ(needs_wide_docs(offset), wide) << offset;
  EXPECT_TRUE(text_length_fits(k4GiB - 1));
  EXPECT_FALSE(text_length_fits(k4GiB));
}

class SearchDocRoundTrip : public index::ScratchDirTest,
                           public testing::WithParamInterface<bool> {};

TEST_P(SearchDocRoundTrip, EveryDocumentReadsBackInInputOrder) {
  const bool wide = GetParam();
  const auto docs = index::fixture_docs(500);
  index::write_file(dir_ / "docs.jsonl", index::to_jsonl(docs));
  index::Progress quiet(false);
  index::IndexOptions options{(dir_ / "docs.jsonl").string(), (dir_ / "index").string(), false,
                              "fixture"};
  options.wide_docs = wide;
  ASSERT_TRUE(index::build_index(options, quiet));
  auto runtime = load_from_manifest((dir_ / "index" / kManifestFileName).string(),
                                    std::make_shared<IndexFileCache>());
  ASSERT_TRUE(runtime) << runtime.error().message();
  const SearchDocLayout layout = wide ? kWideDocs : kNarrowDocs;
  EXPECT_EQ(runtime->docs_layout, layout);
  EXPECT_EQ(fs::path(runtime->docs_path).filename(), wide ? kWideDocsFileName : kDocsFileName);
  // One docs file only: the other record's name is free.
  EXPECT_FALSE(fs::exists(dir_ / "index" / (wide ? kDocsFileName : kWideDocsFileName)));
  ASSERT_EQ(fs::file_size(runtime->docs_path), layout.record_size * docs.size());

  IndexView view = open_index_view(*runtime);
  auto files = search::SearchDocFiles::open(view);
  ASSERT_TRUE(files) << files.error().message();
  EXPECT_EQ(files->record_count(), docs.size());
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
  EXPECT_FALSE(search::read_search_doc(*files, static_cast<uint32_t>(docs.size()), text));
}

INSTANTIATE_TEST_SUITE_P(BothRecords, SearchDocRoundTrip, testing::Bool(),
                         [](const auto& info) { return info.param ? "wide" : "narrow"; });

}  // namespace
}  // namespace mirta::index_format
