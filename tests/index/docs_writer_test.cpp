// The docs file as mirta-index writes it: narrow records until a text starts past the
// first 4 GiB of the text file, then every record wide, the earlier ones rewritten. The
// offsets are given, not written: no text file is needed to reach the boundary.
#include "docs_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "index_fixture.h"
#include "index_format/manifest_format.h"

namespace mirta::index {
namespace {

namespace fs = std::filesystem;
using namespace index_format;

constexpr uint64_t k4GiB = uint64_t{1} << 32;

SearchDoc doc_at(uint64_t n, uint64_t text_offset) {
  return {n * 1000003,
          static_cast<float>(n),
          -static_cast<float>(n),
          static_cast<uint8_t>(n),
          static_cast<uint8_t>(n + 1),
          static_cast<uint16_t>(n + 2),
          text_offset,
          static_cast<uint32_t>(n + 3)};
}

using DocsWriterTest = ScratchDirTest;

TEST_F(DocsWriterTest, TheFirstTextPast4GiBWidensEveryRecord) {
  // Past 4 GiB after more records than one batch of the rewrite holds.
  std::vector<uint64_t> many(200000, 5);
  many.push_back(k4GiB + 12);
  const struct {
    std::vector<uint64_t> offsets;
    bool forced;
    bool wide;
  } cases[] = {
      {{}, false, false},
      {{0, 7, k4GiB - 1}, false, false},
      {{0, 7, k4GiB - 1, k4GiB}, false, true},
      {{k4GiB, 3}, false, true},
      {many, false, true},
      {{0, 7}, true, true},
      {{}, true, true},
  };
  for (const auto& c : cases) {
    const std::vector<uint64_t>& offsets = c.offsets;
    const bool wide = c.wide;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto writer = DocsWriter::create(dir_.string(), c.forced);
    ASSERT_TRUE(writer) << writer.error().message();
    for (size_t n = 0; n < offsets.size(); ++n) ASSERT_TRUE(writer->add(doc_at(n, offsets[n])));
    const SearchDocLayout layout = wide ? kWideDocs : kNarrowDocs;
    EXPECT_EQ(writer->layout(), layout);
    EXPECT_EQ(writer->size(), offsets.size() * layout.record_size);
    ASSERT_TRUE(writer->close());

    EXPECT_FALSE(fs::exists(dir_ / (wide ? kDocsFileName : kWideDocsFileName)));
    const std::string bytes = read_file(dir_ / (wide ? kWideDocsFileName : kDocsFileName));
    ASSERT_EQ(bytes.size(), offsets.size() * layout.record_size);
    for (size_t n = 0; n < offsets.size(); ++n) {
      const SearchDoc got = decode_search_doc(
          reinterpret_cast<const std::byte*>(bytes.data()) + n * layout.record_size, layout);
      const SearchDoc want = doc_at(n, offsets[n]);
      ASSERT_EQ(got.id, want.id) << n;
      ASSERT_EQ(got.latitude, want.latitude) << n;
      ASSERT_EQ(got.longitude, want.longitude) << n;
      ASSERT_EQ(got.attr1, want.attr1) << n;
      ASSERT_EQ(got.attr2, want.attr2) << n;
      ASSERT_EQ(got.attr3, want.attr3) << n;
      ASSERT_EQ(got.text_offset, want.text_offset) << n;
      ASSERT_EQ(got.text_length, want.text_length) << n;
    }
  }
}

}  // namespace
}  // namespace mirta::index
