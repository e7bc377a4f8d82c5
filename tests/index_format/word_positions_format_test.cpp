// The word positions file: its header as encoded and decoded, and the file the build
// writes read back with the service's reader against the build's token dictionary:
// every posting's facts are those its document's text gives, and a copy that is cut
// short or belongs to another index is refused.
#include "index_format/word_positions_format.h"

#include <gtest/gtest.h>

#include "../index/index_fixture.h"
#include "base/utf8.h"
#include "built_index.h"
#include "core_search/unicode_text.h"
#include "index_builder.h"
#include "index_format/lexical_bucket_format.h"
#include "index_format/manifest_format.h"
#include "search/completion_candidates.h"
#include "search/token_dictionary.h"
#include "search/word_positions.h"

namespace mirta::index_format {
namespace {

namespace fs = std::filesystem;
using index::fixture_docs;
using index::FixtureDoc;
using index::read_file;
using index::write_file;

// Encodes the counts 1 to 4 and an all-ones text size, so each field decodes to a distinct value
// and the widest 64-bit value comes back whole. The first 12 bytes must be the magic text, version
// byte 1 and three zero bytes. Changing only the byte at kPosVersionAt to 2 makes pos_header_known
// refuse the header.
TEST(WordPositionsFormat, HeaderEncodesMagicVersionAndCounts) {
  std::byte bytes[kPosHeaderSize];
  encode_pos_header({1, 2, 3, 4, ~uint64_t{0}}, bytes);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 12),
            std::string("MIRTAPOS\x01\0\0\0", 12));
  ASSERT_TRUE(pos_header_known(bytes));
  const PosHeader back = decode_pos_header(bytes);
  EXPECT_EQ(back.token_count, 1u);
  EXPECT_EQ(back.doc_count, 2u);
  EXPECT_EQ(back.posting_count, 3u);
  EXPECT_EQ(back.docs_size, 4u);
  EXPECT_EQ(back.text_size, ~uint64_t{0});
  bytes[kPosVersionAt] = std::byte{2};
  EXPECT_FALSE(pos_header_known(bytes));
}

// Each build goes under the scratch directory dir_, one subdirectory per name, so one test can
// hold several indexes side by side.
class WordPositionsTest : public index::ScratchDirTest {
 protected:
  // Builds an index of `docs` under `name`; returns its bucket directory.
  fs::path build(const std::vector<FixtureDoc>& docs, const std::string& name) {
    return build_fixture_index(dir_, docs, name);
  }
  // Views the string's bytes without copying, so the string must outlive every use of the returned
  // span.
  static std::span<const std::byte> span(const std::string& bytes) {
    return std::as_bytes(std::span(bytes.data(), bytes.size()));
  }
};

// For every token in the built dictionary, reads its postings (document numbers) through an
// IndexView of the same index. It recomputes the facts of the token's name in each document's
// lowercased text and compares them with what WordPositions gives for that token at the same
// posting index. A document whose text is not valid UTF-8 must carry kAnyFacts instead.
TEST_F(WordPositionsTest, EveryPostingHoldsTheFactsOfItsDocumentsText) {
  const std::vector<FixtureDoc> docs = fixture_docs(300);
  const fs::path buckets = build(docs, "index");
  const std::string dict_bytes = read_file(buckets / kTokenDictionaryFileName);
  const std::string pos_bytes = read_file(buckets / kWordPositionsFileName);
  auto dict = search::TokenDictionary::parse(span(dict_bytes));
  ASSERT_TRUE(dict) << dict.error().message();
  auto positions = search::WordPositions::parse(span(pos_bytes), *dict);
  ASSERT_TRUE(positions) << positions.error().message();
  IndexFileCache cache;
  IndexView view = cache.view((dir_ / "index" / kDocsFileName).string(),
                              (dir_ / "index" / kTextFileName).string(), buckets.string());
  size_t checked = 0;
  std::vector<core_search::WordFacts> want;
  std::vector<uint32_t> postings;
  for (uint64_t t = 0; t < dict->token_count(); ++t) {
    auto token = dict->token(t);
    ASSERT_TRUE(token);
    ASSERT_TRUE(search::read_dictionary_postings(*dict, view, *token, postings));
    // word_facts takes a list of names and fills one entry per name, so a one-name list leaves the
    // wanted facts in want[0].
    const std::string_view name[] = {token->name};
    for (uint32_t i = 0; i < postings.size(); ++i) {
      const std::string& text = docs[postings[i]].text;
      if (is_valid_utf8(text)) {
        core_search::word_facts(core_search::lowercase_full(text), name, want);
      } else {
        want.assign(1, core_search::kAnyFacts);
      }
      ASSERT_EQ(positions->facts(*token, i), want[0]) << token->name << " in " << text;
      ++checked;
    }
  }
  // Each posting is checked once, so the total must equal impact_count; skipped or repeated
  // postings would break the match.
  EXPECT_EQ(checked, dict->impact_count());
}

// Our file first parses whole against its own 50-document dictionary, so each refusal below comes
// from the change made to it. Dropping 4 bytes trips the size check against the header. Ten bytes
// are too few even for the 12 bytes of magic and version. The file of a 49-document build is
// refused as another dictionary's.
TEST_F(WordPositionsTest, CopiesCutShortOrOfAnotherIndexAreRefused) {
  const fs::path ours = build(fixture_docs(50), "ours");
  std::vector<FixtureDoc> other_docs = fixture_docs(50);
  other_docs.pop_back();
  const fs::path theirs = build(other_docs, "theirs");
  const std::string dict_bytes = read_file(ours / kTokenDictionaryFileName);
  auto dict = search::TokenDictionary::parse(span(dict_bytes));
  ASSERT_TRUE(dict);
  const std::string pos_bytes = read_file(ours / kWordPositionsFileName);
  ASSERT_TRUE(search::WordPositions::parse(span(pos_bytes), *dict));

  auto cut = search::WordPositions::parse(span(pos_bytes.substr(0, pos_bytes.size() - 4)), *dict);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(),
            "word positions file is corrupt: size does not match its header");
  auto header_only = search::WordPositions::parse(span(pos_bytes.substr(0, 10)), *dict);
  EXPECT_FALSE(header_only);
  auto foreign =
      search::WordPositions::parse(span(read_file(theirs / kWordPositionsFileName)), *dict);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message(), search::kDictionaryMismatch);
}

}  // namespace
}  // namespace mirta::index_format
