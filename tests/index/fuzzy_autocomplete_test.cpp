// Typo tolerance for the word being typed: the prefixes tried, against brute force over
// the dictionary's token list, and the service's answers over a small index where each
// step of the rule decides a case, always equal to the plain answer for the mended text.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core_search/unicode_text.h"
#include "search/fuzzy_autocomplete.h"
#include "search/search_service_impl.h"
#include "search/typo_lookup.h"
#include "served_index.h"
#include "typo_model.h"

namespace mirta::index {
namespace {

namespace fs = std::filesystem;
using search::osa_distance;
using search::scalars_of;

class FuzzyAutocompleteTest : public ScratchDirTest {};

// The rule written plainly: nothing for a word of under 5 characters or one that a token
// starts with; else every prefix of a token (cut after a whole character) within distance
// 1, by most postings summed over the tokens starting with it, then bytes; the first 8.
std::vector<std::pair<std::string, uint64_t>> model_corrections(
    const testing_model::DenseDictionary& d, const std::string& word) {
  const std::u32string typed = scalars_of(word);
  if (typed.size() < 5) return {};
  std::map<std::string, uint64_t> postings;
  for (uint64_t i = 0; i < d.names.size(); ++i) {
    const std::string& name = d.names[i];
    if (name.starts_with(word)) return {};
    for (size_t pos = 0; pos < name.size();) {
      core_search::next_scalar(name, pos);
      postings[name.substr(0, pos)] += d.dict.token(i)->count;
    }
  }
  std::vector<std::pair<std::string, uint64_t>> near;
  for (const auto& [prefix, count] : postings) {
    if (osa_distance(typed, scalars_of(prefix)) <= 1) near.emplace_back(prefix, count);
  }
  std::stable_sort(near.begin(), near.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (near.size() > 8) near.resize(8);
  return near;
}

TEST_F(FuzzyAutocompleteTest, PrefixesTriedFollowTheRule) {
  testing_model::DenseDictionary dense;
  testing_model::build_dense_dictionary(dir_, dense);
  std::mt19937 rng(11);
  size_t mended = 0, cut = 0;
  for (int round = 0; round < 400; ++round) {
    const std::string word = testing_model::dense_word(rng, 3, 9);
    const auto want = model_corrections(dense, word);
    auto got = search::prefix_corrections(dense.dict, word);
    ASSERT_TRUE(got) << got.error().message();
    std::vector<std::pair<std::string, uint64_t>> seen;
    for (const auto& p : *got) seen.emplace_back(std::string(p.prefix), p.postings);
    EXPECT_EQ(seen, want) << word;
    mended += !want.empty();
    cut += want.size() == 8;
  }
  // The words met both sides of the rule: some mended, some with more near than tried.
  EXPECT_GT(mended, 40u);
  EXPECT_GT(cut, 0u);
}

proto::SearchLocationsResponse complete(const SearchServiceImpl& s, const std::string& query,
                                        bool fuzzy, const std::vector<int32_t>& attr1_in) {
  proto::SearchLocationsRequest request;
  request.query = query;
  request.limit = 10;
  request.fuzzy = fuzzy;
  request.attr1_in = attr1_in;
  proto::SearchLocationsResponse response;
  const auto status = s.autocomplete_locations(request, response);
  EXPECT_FALSE(status) << query << ": " << status->message;
  return response;
}

TEST_F(FuzzyAutocompleteTest, AnswersThePlainSearchForTheMendedText) {
  std::vector<FixtureDoc> docs;
  uint64_t id = 0;
  const auto add = [&](int copies, int attr1, const std::string& text) {
    for (int i = 0; i < copies; ++i) docs.push_back({++id, 50.0f, 8.0f, attr1, -1, -1, text});
  };
  add(4, 1, "nord kastanie");
  add(1, 2,
      "s\xC3\xBC"
      "d kastenie");
  add(2, 1, "wiesel weg");
  add(2, 1, "wiesal weg");
  add(1, 1,
      "nord hauptstra\xC3\x9F"
      "e 5");
  // More completions of "linden" and "lindena" than a prefix expands to, each in two
  // documents, and a rare one beside "süd" that only "lindenz" expands to.
  for (int i = 0; i < 1100; i += 10) {
    std::string text;
    for (int j = i; j < i + 10; ++j) {
      text += "lindena" +
              std::string{char('a' + j / 676), char('a' + j / 26 % 26), char('a' + j % 26)} + " ";
    }
    add(2, 1, text);
  }
  add(1, 1,
      "s\xC3\xBC"
      "d lindenzzq");
  index_format::build_fixture_index(dir_, docs);
  const SearchServiceImpl s = service_over(dir_ / "index");

  struct Case {
    std::string query;
    std::vector<int32_t> attr1_in;
    std::string corrected;  // "": answered as without `fuzzy`
  };
  const std::vector<Case> cases = {
      {"kastxnie", {}, "kastanie"},  // kastanie 4 postings, kastenie 1
      {"s\xC3\xBC"
       "d kastxnie",
       {},
       "s\xC3\xBC"
       "d kastenie"},                 // the most postings find nothing beside "süd": the next
      {"Kastxnie", {2}, "kastenie"},  // so do they within the filter
      {"nrod kastxnie", {}, "nord kastanie"},  // the whole word first, then the one typed
      {"kastanix", {}, "kastani"},             // as many postings as "kastanie": bytes
      {"wiesql", {}, "wiesal"},                // as many postings as "wiesel": bytes
      {"NORD Haupstra\xC3\x9F"
       "e",
       {},
       "NORD hauptstra\xC3\x9F"
       "e"},             // the other words stay as typed
      {"kasx", {}, ""},  // 4 characters
      {"s\xC3\xBC"
       "d kastani",
       {},
       ""},  // has completions, just none beside "süd"
      {"s\xC3\xBC"
       "d lindenx",
       {},
       "s\xC3\xBC"
       "d lindenz"},               // "linden" missed it among its most common completions
      {"nord kastxnie", {3}, ""},  // no try finds anything within the filter
      {"qqqqqq", {}, ""},          // nothing near
  };
  for (const Case& c : cases) {
    const auto fuzzy = complete(s, c.query, true, c.attr1_in);
    const auto plain = complete(s, c.query, false, c.attr1_in);
    EXPECT_EQ(fuzzy.corrected_query, c.corrected) << c.query;
    EXPECT_EQ(plain.corrected_query, "") << c.query;
    EXPECT_TRUE(plain.hits.empty()) << c.query;  // only a text that finds nothing is mended
    const auto expected = c.corrected.empty() ? plain : complete(s, c.corrected, false, c.attr1_in);
    if (!c.corrected.empty()) {
      EXPECT_FALSE(expected.hits.empty()) << c.query;
    }
    ASSERT_EQ(fuzzy.hits.size(), expected.hits.size()) << c.query;
    for (size_t i = 0; i < fuzzy.hits.size(); ++i) {
      EXPECT_EQ(fuzzy.hits[i].id, expected.hits[i].id) << c.query << " " << i;
      EXPECT_EQ(fuzzy.hits[i].score, expected.hits[i].score) << c.query << " " << i;
    }
  }
}

}  // namespace
}  // namespace mirta::index
