// The walks over the sorted tokens against brute force over the dictionary's own token
// list: every token, and every prefix of one, within the distance, with the distances of
// the plain dynamic program (osa_distance), over a dictionary of dense neighbourhoods.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core_search/unicode_text.h"
#include "search/typo_lookup.h"
#include "typo_model.h"

namespace mirta::index {
namespace {

using search::osa_distance;
using search::scalars_of;
using testing_model::dense_word;

class TypoLookupTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    testing_model::build_dense_dictionary(dir_, dense_);
  }
  testing_model::DenseDictionary dense_;
};

TEST_F(TypoLookupTest, WalksFindWhatBruteForceFinds) {
  std::mt19937 rng(5);
  size_t prefixes_found = 0;
  for (int round = 0; round < 300; ++round) {
    const std::string word = dense_word(rng, 0, 8);
    const std::u32string typed = scalars_of(word);
    for (const int k : {1, 2}) {
      // Tokens: name, count, distance.
      std::vector<std::tuple<std::string, uint32_t, int>> want_tokens;
      // Prefixes cut after a whole character: [first, last) and distance, by bytes.
      std::map<std::string, std::tuple<uint64_t, uint64_t, int>> want_prefixes;
      for (uint64_t i = 0; i < dense_.names.size(); ++i) {
        const std::string& name = dense_.names[i];
        if (const int d = osa_distance(typed, scalars_of(name)); d <= k) {
          want_tokens.emplace_back(name, dense_.dict.token(i)->count, d);
        }
        for (size_t pos = 0; pos < name.size();) {
          core_search::next_scalar(name, pos);
          const std::string prefix = name.substr(0, pos);
          const int d = osa_distance(typed, scalars_of(prefix));
          if (d > k) continue;
          auto [it, fresh] = want_prefixes.try_emplace(prefix, i, i + 1, d);
          if (!fresh) std::get<1>(it->second) = i + 1;
        }
      }
      auto tokens = search::tokens_within(dense_.dict, typed, k);
      ASSERT_TRUE(tokens) << tokens.error().message();
      std::vector<std::tuple<std::string, uint32_t, int>> got_tokens;
      for (const auto& t : *tokens)
        got_tokens.emplace_back(std::string(t.name), t.count, t.distance);
      EXPECT_EQ(got_tokens, want_tokens) << word << " k=" << k;

      auto prefixes = search::prefixes_within(dense_.dict, typed, k);
      ASSERT_TRUE(prefixes) << prefixes.error().message();
      std::vector<std::tuple<std::string, uint64_t, uint64_t, int>> got, want;
      for (const auto& p : *prefixes)
        got.emplace_back(std::string(p.name), p.first, p.last, p.distance);
      for (const auto& [name, at] : want_prefixes) {
        want.emplace_back(name, std::get<0>(at), std::get<1>(at), std::get<2>(at));
      }
      EXPECT_EQ(got, want) << word << " k=" << k;
      prefixes_found += want.size();
    }
  }
  EXPECT_GT(prefixes_found, 3000u);  // the walk met dense neighbourhoods, not empty ones
}

}  // namespace
}  // namespace mirta::index
