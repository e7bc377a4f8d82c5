/*
 * These tests read document records and their texts from `docs.bin` and `text.bin`, which the
 * fixture's `write_docs` writes, and run each case twice: once opening the files by path and once
 * through an `IndexFileCache` view. `read_search_doc` returns the record's fields and replaces the
 * caller's text with the document's text, with invalid UTF-8 turned into U+FFFD. Short files,
 * corrupt offsets or lengths and out-of-range document numbers must fail with the short-read
 * error, and open failures give the bare OS error.
 */
#include "search/search_doc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "index_fixture.h"

namespace mirta::search {
namespace {

using testing::DocFixture;
using ::testing::ElementsAre;
using testing::TempDir;

// Every case runs with files opened by path and through a request's view of the index.
class SearchDocRead : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter chooses the access: false opens both files by path, and true goes through a view
  // from `cache_`, which is a member so it outlives the returned files.
  Result<SearchDocFiles> open_files(const TempDir& dir) {
    const auto docs = (dir.path() / "docs.bin").string();
    const auto text = (dir.path() / "text.bin").string();
    if (!GetParam()) return SearchDocFiles::open(docs, text);
    IndexView view = cache_.view(docs, text, dir.str());
    return SearchDocFiles::open(view);
  }

  IndexFileCache cache_;
};

INSTANTIATE_TEST_SUITE_P(Access, SearchDocRead, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "view" : "path"; });

TEST_P(SearchDocRead, ReadsRecordsAndTexts) {
  TempDir dir;
  // The values reach the edges of each field: the largest u64 id, attr1 of 255, attr3 of 65535, an
  // empty text and a text with a two-byte UTF-8 character.
  const std::vector<DocFixture> docs = {
      {{1, 52.5f, 13.25f, 3, 250, 65535}, "Main Street"},
      {{0xFFFFFFFFFFFFFFFFull, -33.9f, 151.2f, 0, 0, 65534}, ""},
      {{42, 0.1f, -0.1f, 255, 1, 7},
       "Stra\xC3\x9F"
       "e"},
  };
  testing::write_docs(dir.path(), docs);
  // Three records of the fixture's 28-byte layout, which must equal the format's record size.
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "docs.bin"), 3 * index_format::kSearchDocSize);
  auto files = open_files(dir);
  ASSERT_TRUE(files.ok());
  // Filled beforehand to show each read replaces the text rather than appending to it.
  std::string text = "left over";
  for (uint32_t n = 0; n < docs.size(); ++n) {
    auto doc = read_search_doc(*files, n, text);
    ASSERT_TRUE(doc.ok()) << n;
    const SearchDoc& want = docs[n].doc;
    EXPECT_EQ(doc->id, want.id);
    EXPECT_EQ(doc->latitude, want.latitude);
    EXPECT_EQ(doc->longitude, want.longitude);
    EXPECT_EQ(doc->attr1, want.attr1);
    EXPECT_EQ(doc->attr2, want.attr2);
    EXPECT_EQ(doc->attr3, want.attr3);
    EXPECT_EQ(text, docs[n].text);
  }
}

TEST_P(SearchDocRead, InvalidUtf8BecomesReplacementCharacters) {
  // A truncated sequence becomes a single U+FFFD, but each byte of an encoded surrogate becomes
  // one; valid two- and four-byte characters pass through unchanged, and invalid bytes after
  // sixteen plain ones are still found.
  const struct {
    std::string raw;
    std::string expected;
  } cases[] = {
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},  // truncated sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: one per byte
      {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},  // valid stays as is
      {"0123456789abcdef\xC0\xAF", "0123456789abcdef\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Only `id` is set and every other field is zero; one document, read as number 0.
    testing::write_docs(dir.path(), {{{.id = 1}, c.raw}});
    auto files = open_files(dir);
    ASSERT_TRUE(files.ok());
    std::string text;
    ASSERT_TRUE(read_search_doc(*files, 0, text).ok());
    EXPECT_EQ(text, c.expected);
  }
}

// The cases are a document number past the one record, a 27-byte record, text running one byte
// past the end, an offset past the end even with zero length, a huge length, and the largest
// document number. Each must fail as a short read rather than wrap or allocate.
TEST_P(SearchDocRead, ShortFilesAndCorruptLengths) {
  const SearchDoc doc{9, 1, 2, 3, 4, 5};
  const struct {
    const char* name;
    std::string docs;
    std::string text;
    uint32_t doc_number;
  } cases[] = {
      {"record beyond the last", testing::doc_record(doc, 0, 3), "abc", 1},
      {"record cut short", testing::doc_record(doc, 0, 3).substr(0, 27), "abc", 0},
      {"text past the end", testing::doc_record(doc, 1, 3), "abc", 0},
      {"offset past the end", testing::doc_record(doc, 10, 0), "abc", 0},
      // Would be a 4 GB text if trusted; must fail as a short read without allocating it.
      {"corrupt huge length", testing::doc_record(doc, 0, 4000000000u), "abc", 0},
      {"largest document number", testing::doc_record(doc, 0, 3), "abc", 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    TempDir dir;
    testing::write_file(dir.path() / "docs.bin", c.docs);
    testing::write_file(dir.path() / "text.bin", c.text);
    auto files = open_files(dir);
    ASSERT_TRUE(files.ok());
    std::string text;
    auto got = read_search_doc(*files, c.doc_number, text);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_THAT(got.error().chain(), ElementsAre("failed to fill whole buffer")) << c.name;
  }
}

TEST(SearchDoc, OpenFailuresAreOsErrorsWithoutPath) {
  TempDir dir;
  testing::write_file(dir.path() / "docs.bin", "");
  const auto docs = (dir.path() / "docs.bin").string();
  const auto missing = (dir.path() / "missing.bin").string();
  // Each pair leaves one of the two files missing, and either way the error names no path.
  for (const auto& [d, t] : {std::pair{missing, docs}, std::pair{docs, missing}}) {
    auto files = SearchDocFiles::open(d, t);
    ASSERT_FALSE(files.ok());
    EXPECT_THAT(files.error().chain(), ElementsAre("No such file or directory (os error 2)"));
  }
}

}  // namespace
}  // namespace mirta::search
