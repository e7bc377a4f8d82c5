// The adjacent words file: its header, the rule that a text the scorer gives the
// whole-query bonus always has the bits the query needs (generated texts with
// one-character words, punctuation, non-ASCII and ill-formed bytes), and the file the
// build writes read back with the service's reader.
#include "index_format/adjacent_words_format.h"

#include <gtest/gtest.h>

#include <random>

#include "../core_search/random_text.h"
#include "base/utf8.h"
#include "built_index.h"
#include "core_search/scoring.h"
#include "core_search/scoring_constants.h"
#include "core_search/tokens.h"
#include "core_search/unicode_text.h"
#include "core_search/word_runs.h"
#include "index_format/lexical_bucket_format.h"
#include "search/adjacent_words.h"
#include "search/token_dictionary.h"
#include "token_dictionary/adjacent_words_writer.h"

namespace mirta::index_format {
namespace {

namespace fs = std::filesystem;
using index::fixture_docs;
using index::FixtureDoc;
using index::read_file;
using token_dictionary::adjacent_words_signature;

TEST(AdjacentWordsFormat, HeaderEncodesMagicVersionAndSizes) {
  std::byte bytes[kAdjHeaderSize];
  encode_adj_header({2, 4, ~uint64_t{0}}, bytes);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 12),
            std::string("MIRTAADJ\x01\0\0\0", 12));
  ASSERT_TRUE(adj_header_known(bytes));
  const AdjHeader back = decode_adj_header(bytes);
  EXPECT_EQ(back.doc_count, 2u);
  EXPECT_EQ(back.docs_size, 4u);
  EXPECT_EQ(back.text_size, ~uint64_t{0});
  bytes[kAdjVersionAt] = std::byte{2};
  EXPECT_FALSE(adj_header_known(bytes));
}

// Whether the scorer gives `text` (as the search reads it back) the whole-query bonus
// for `query`: with no tokens the score is that bonus less the length penalty.
bool scorer_gives_whole_query(const std::string& readable, const std::string& query) {
  const double s = core_search::score_token_and_candidate(readable, query, {}, {}, 0, 0, {});
  return s + core_search::length_penalty(core_search::count_scalars(readable)) >
         core_search::kWholeQueryBonus / 2;
}

uint64_t needed_for(const std::string& query) {
  return search::adjacent_words_needed(
      core_search::normalize_token_gaps(core_search::lowercase_full(query)));
}

// A query the text may well hold: a run of its words (the first cut to a suffix, the
// last to a prefix, sometimes), joined by varied separators, ASCII letters upper-cased
// at random.
std::string query_from(const std::string& readable, std::mt19937& rng) {
  std::vector<std::string> words;
  core_search::for_each_word_run(core_search::lowercase_full(readable),
                                 [&](std::string_view run, size_t) { words.emplace_back(run); });
  if (words.empty()) return "x";
  const size_t first = std::uniform_int_distribution<size_t>(0, words.size() - 1)(rng);
  const size_t last = std::uniform_int_distribution<size_t>(first, words.size() - 1)(rng);
  const auto cut_scalars = [&](const std::string& w, bool keep_end) {
    std::vector<size_t> starts;
    for (size_t pos = 0; pos < w.size();) {
      starts.push_back(pos);
      core_search::next_scalar(w, pos);
    }
    const size_t k = std::uniform_int_distribution<size_t>(0, starts.size() - 1)(rng);
    return keep_end ? w.substr(starts[k])
                    : w.substr(0, k + 1 < starts.size() ? starts[k + 1] : w.size());
  };
  static const char* separators[] = {" ", ", ", " - ", "  ", "."};
  std::string q;
  for (size_t i = first; i <= last; ++i) {
    std::string w = words[i];
    if (i == first && rng() % 3 == 0) w = cut_scalars(w, true);
    if (i == last && rng() % 3 == 0) w = cut_scalars(w, false);
    if (i > first) q += separators[rng() % 5];
    q += w;
  }
  for (char& c : q) {
    if (c >= 'a' && c <= 'z' && rng() % 4 == 0) c = static_cast<char>(c - 'a' + 'A');
  }
  return q;
}

TEST(AdjacentWordsFormat, ATextWithTheWholeQueryHasTheBitsItNeeds) {
  std::mt19937 rng(20261216);
  size_t held = 0;       // pairs with the bonus and bits needed: the rule was at stake
  size_t ruled_out = 0;  // pairs without the bonus that the signature rules out
  for (int i = 0; i < 60000; ++i) {
    const std::string text = core_search::random_text(rng, 12);
    const std::string readable = is_valid_utf8(text) ? text : lossy_utf8(text);
    const uint64_t signature = adjacent_words_signature(text);
    const std::string query =
        i % 2 ? query_from(readable, rng) : core_search::random_text(rng, 8, i % 4 == 0);
    const uint64_t needed = needed_for(query);
    const bool admitted = (signature & needed) == needed;
    if (scorer_gives_whole_query(readable, query)) {
      ASSERT_TRUE(admitted) << "text \"" << text << "\" query \"" << query << "\"";
      held += needed != 0;
    } else {
      ruled_out += !admitted;
    }
  }
  EXPECT_GT(held, 1000u);
  EXPECT_GT(ruled_out, 1000u);
}

TEST(AdjacentWordsFormat, OnlyTheInnerWordsOfAQueryAreNeeded) {
  // The first query word may end a text word and the last begin one; the inner ones
  // stand whole, each before the next word's initial, one-character words included.
  EXPECT_EQ(needed_for("de la"), 0u);
  EXPECT_EQ(needed_for("x de r"), adjacent_words_bits("de", U'r'));
  EXPECT_EQ(needed_for("1 Rue de la P"), adjacent_words_bits("rue", U'd') |
                                             adjacent_words_bits("de", U'l') |
                                             adjacent_words_bits("la", U'p'));
  EXPECT_EQ(needed_for("ul. Ś a, b"),
            adjacent_words_bits("ś", U'a') | adjacent_words_bits("a", U'b'));
  const uint64_t held = adjacent_words_signature("Calle de la Rosa 1");
  const uint64_t needed = needed_for("lle de la r");
  EXPECT_EQ(held & needed, needed);
  const uint64_t reversed = needed_for("x rosa de y");  // "rosa" stands before "1" only
  EXPECT_NE(held & reversed, reversed);
}

class AdjacentWordsTest : public index::ScratchDirTest {
 protected:
  static std::span<const std::byte> span(const std::string& bytes) {
    return std::as_bytes(std::span(bytes.data(), bytes.size()));
  }
};

TEST_F(AdjacentWordsTest, TheBuildWritesEveryDocumentsSignatureAndForeignCopiesAreRefused) {
  const std::vector<FixtureDoc> docs = fixture_docs(300);
  const fs::path ours = build_fixture_index(dir_, docs, "ours");
  std::vector<FixtureDoc> other_docs = docs;
  other_docs.pop_back();
  const fs::path theirs = build_fixture_index(dir_, other_docs, "theirs");
  const std::string dict_bytes = read_file(ours / kTokenDictionaryFileName);
  auto dict = search::TokenDictionary::parse(span(dict_bytes));
  ASSERT_TRUE(dict) << dict.error().message();
  const std::string bytes = read_file(ours / kAdjacentWordsFileName);
  ASSERT_EQ(bytes.size(), kAdjHeaderSize + docs.size() * kAdjSignatureSize);
  auto adjacent = search::AdjacentWords::parse(span(bytes), *dict);
  ASSERT_TRUE(adjacent) << adjacent.error().message();
  for (uint32_t d = 0; d < docs.size(); ++d) {
    const uint64_t want = adjacent_words_signature(docs[d].text);
    ASSERT_TRUE(adjacent->admits(d, want)) << docs[d].text;
    ASSERT_EQ(load_u64_le(reinterpret_cast<const std::byte*>(bytes.data()) + kAdjHeaderSize +
                          d * kAdjSignatureSize),
              want)
        << docs[d].text;
  }

  auto cut = search::AdjacentWords::parse(span(bytes.substr(0, bytes.size() - 8)), *dict);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(),
            "adjacent words file is corrupt: size does not match its header");
  EXPECT_FALSE(search::AdjacentWords::parse(span(bytes.substr(0, 10)), *dict));
  auto foreign =
      search::AdjacentWords::parse(span(read_file(theirs / kAdjacentWordsFileName)), *dict);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message(), search::kDictionaryMismatch);
}

}  // namespace
}  // namespace mirta::index_format
