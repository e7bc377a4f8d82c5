// The word pairs file: its header and entries as encoded and decoded, and the file the
// build writes read back with the service's reader against the build's token
// dictionary: each listed pair lists exactly the documents whose texts leave room for
// the order, the pairs chosen are those whose documents mostly rule it out, and copies
// that are cut short, of another index or with a list out of order are refused.
#include "index_format/word_pairs_format.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "../index/index_fixture.h"
#include "built_index.h"
#include "core_search/tokens.h"
#include "core_search/unicode_text.h"
#include "core_search/word_pairs.h"
#include "index_format/word_positions_format.h"
#include "search/token_dictionary.h"
#include "search/word_pairs.h"

namespace mirta::index_format {
namespace {

namespace fs = std::filesystem;
using core_search::PairOrder;
using index::FixtureDoc;
using index::read_file;

TEST(WordPairsFormat, HeaderAndEntriesRoundTrip) {
  std::byte bytes[kPairsHeaderSize];
  encode_pairs_header({1, 2, 3, 4, 5, 6, ~uint64_t{0}}, bytes);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 12),
            std::string("MIRTAPAR\x01\0\0\0", 12));
  ASSERT_TRUE(pairs_header_known(bytes));
  const PairsHeader h = decode_pairs_header(bytes);
  EXPECT_EQ(std::vector<uint64_t>({h.token_count, h.doc_count, h.posting_count, h.docs_size,
                                   h.text_size, h.pair_count, h.listed}),
            std::vector<uint64_t>({1, 2, 3, 4, 5, 6, ~uint64_t{0}}));
  bytes[kPairsVersionAt] = std::byte{2};
  EXPECT_FALSE(pairs_header_known(bytes));

  std::byte entry[kPairEntrySize];
  encode_pair_entry({7, 8, 1, 9, uint64_t{1} << 40}, entry);
  const PairEntry e = decode_pair_entry(entry);
  EXPECT_EQ(std::vector<uint64_t>({e.first, e.second, e.order, e.count, e.start}),
            std::vector<uint64_t>({7, 8, 1, 9, uint64_t{1} << 40}));
}

// Enough documents for the two address words to be frequent: most hold them as
// "united kingdom", a few also hold "kingdom" before "united".
std::vector<FixtureDoc> address_docs(size_t reversed) {
  std::vector<FixtureDoc> docs;
  for (size_t i = 0; i < 10000; ++i) {
    FixtureDoc d;
    d.id = i + 1;
    d.lat = 51.5f;
    d.lon = -0.1f;
    const std::string n = std::to_string(i % 97 + 1);
    if (i % 10 == 9) {
      d.text = n + " Rue de la Paix, Paris, France";
    } else if (i % 90 == 1 && reversed > 0) {
      --reversed;
      d.text = "Kingdom Way " + n + ", London, United Kingdom";
    } else {
      d.text = n + " High Street, London, United Kingdom";
    }
    docs.push_back(std::move(d));
  }
  return docs;
}

class WordPairsTest : public index::ScratchDirTest {
 protected:
  static std::span<const std::byte> span(const std::string& bytes) {
    return std::as_bytes(std::span(bytes.data(), bytes.size()));
  }
  static uint64_t token(const search::TokenDictionary& dict, std::string_view name) {
    auto found = dict.find(name);
    EXPECT_TRUE(found && *found) << name;
    return found && *found ? **found : 0;
  }
};

TEST_F(WordPairsTest, ListsExactlyTheDocumentsThatMayHoldThePairInOrder) {
  const std::vector<FixtureDoc> docs = address_docs(100);
  const fs::path buckets = build_fixture_index(dir_, docs);
  const std::string dict_bytes = read_file(buckets / kTokenDictionaryFileName);
  const std::string pair_bytes = read_file(buckets / kWordPairsFileName);
  auto dict = search::TokenDictionary::parse(span(dict_bytes));
  ASSERT_TRUE(dict);
  auto pairs = search::WordPairs::parse(span(pair_bytes), *dict);
  ASSERT_TRUE(pairs) << pairs.error().message();

  // What the texts give, per pair and order.
  const auto brute = [&](std::string_view a, std::string_view b, PairOrder order) {
    std::vector<uint32_t> out;
    const std::vector<std::string_view> names = {a, b};
    std::vector<core_search::WordFacts> facts;
    for (uint32_t d = 0; d < docs.size(); ++d) {
      const std::string lowered = core_search::lowercase_full(docs[d].text);
      const core_search::TokenList tokens = core_search::query_tokens_for_and(lowered);
      if (!std::binary_search(tokens.begin(), tokens.end(), std::string(a)) ||
          !std::binary_search(tokens.begin(), tokens.end(), std::string(b)))
        continue;
      core_search::word_facts(lowered, names, facts);
      if (core_search::pair_order_possible(facts[0], facts[1], order)) out.push_back(d);
    }
    return out;
  };
  struct Case {
    const char* first;
    const char* second;
    PairOrder order;
    bool listed;
    size_t count;
  };
  const Case cases[] = {
      {"kingdom", "united", PairOrder::kPrecedes, true, 100},
      {"kingdom", "london", PairOrder::kPrecedes, true, 100},
      {"united", "london", PairOrder::kPrecedes, true, 0},
      {"london", "london", PairOrder::kPrecedes, true, 0},
      // Most documents hold these in order: listing them would prove nothing.
      {"united", "kingdom", PairOrder::kPrecedes, false, 0},
      {"united", "kingdom", PairOrder::kAdjoins, false, 0},
      // Listed as preceding already, which rules out more.
      {"kingdom", "united", PairOrder::kAdjoins, false, 0},
      // Too few documents hold "paris".
      {"paris", "london", PairOrder::kPrecedes, false, 0},
  };
  for (const Case& c : cases) {
    auto list = pairs->list(token(*dict, c.first), token(*dict, c.second), c.order);
    ASSERT_TRUE(list) << list.error().message();
    ASSERT_EQ(list->has_value(), c.listed) << c.first << " " << c.second;
    if (!c.listed) continue;
    std::vector<uint32_t> got;
    for (size_t i = 0; i < (*list)->size(); ++i) got.push_back((**list)[i]);
    EXPECT_EQ(got.size(), c.count) << c.first << " " << c.second;
    EXPECT_EQ(got, brute(c.first, c.second, c.order)) << c.first << " " << c.second;
  }
  // Whether the file holds a pair in that order at all, in either order of lists.
  const std::tuple<const char*, const char*, bool> held[] = {{"kingdom", "united", true},
                                                             {"united", "london", true},
                                                             {"united", "kingdom", false},
                                                             {"paris", "london", false}};
  for (const auto& [first, second, expected] : held) {
    EXPECT_EQ(pairs->often_together(token(*dict, first), token(*dict, second)), expected)
        << first << " " << second;
  }
}

TEST_F(WordPairsTest, CopiesCutShortOfAnotherIndexOrOutOfOrderAreRefused) {
  const fs::path ours = build_fixture_index(dir_, address_docs(100), "ours");
  const fs::path theirs = build_fixture_index(dir_, address_docs(99), "theirs");
  const std::string dict_bytes = read_file(ours / kTokenDictionaryFileName);
  auto dict = search::TokenDictionary::parse(span(dict_bytes));
  ASSERT_TRUE(dict);
  std::string bytes = read_file(ours / kWordPairsFileName);
  ASSERT_TRUE(search::WordPairs::parse(span(bytes), *dict));

  auto cut = search::WordPairs::parse(span(bytes.substr(0, bytes.size() - 4)), *dict);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(), "word pairs file is corrupt: size does not match its header");
  EXPECT_FALSE(search::WordPairs::parse(span(bytes.substr(0, 10)), *dict));
  auto foreign = search::WordPairs::parse(span(read_file(theirs / kWordPairsFileName)), *dict);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message(), search::kDictionaryMismatch);

  // The first two documents of the one list that has any, swapped: the list is refused
  // when asked for, not used.
  const uint64_t kingdom = token(*dict, "kingdom");
  const uint64_t united = token(*dict, "united");
  const PairsHeader h = decode_pairs_header(reinterpret_cast<const std::byte*>(bytes.data()));
  const size_t docs_at = kPairsHeaderSize + h.pair_count * kPairEntrySize;
  for (uint64_t k = 0; k < h.pair_count; ++k) {
    const PairEntry e = decode_pair_entry(reinterpret_cast<const std::byte*>(bytes.data()) +
                                          kPairsHeaderSize + k * kPairEntrySize);
    if (e.first != kingdom || e.second != united) continue;
    ASSERT_GE(e.count, 2u);
    char* list = bytes.data() + docs_at + e.start * kPairDocSize;
    std::swap_ranges(list, list + kPairDocSize, list + kPairDocSize);
  }
  auto swapped = search::WordPairs::parse(span(bytes), *dict);
  ASSERT_TRUE(swapped);
  auto refused = swapped->list(kingdom, united, PairOrder::kPrecedes);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "word pairs file is corrupt: a list is not ascending documents");
}

}  // namespace
}  // namespace mirta::index_format
