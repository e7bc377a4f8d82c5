#include "search/candidates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace mirta::search {
namespace {

using ::testing::ElementsAre;

TEST(Candidates, IntersectsShortestFirst) {
  const struct {
    std::vector<std::vector<uint32_t>> lists;
    std::vector<uint32_t> expected;
  } cases[] = {
      {{{1, 2, 3, 4, 5}}, {1, 2, 3, 4, 5}},
      {{{1, 3, 5, 7}, {3, 4, 5, 6, 7, 8}}, {3, 5, 7}},
      {{{2, 4, 6, 8, 10}, {1, 2, 3, 4}, {4, 10}}, {4}},
      {{{1, 2}, {3, 4}, {1, 2, 3}}, {}},
      {{{0, 4294967295u}, {4294967295u}}, {4294967295u}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(intersect_postings(c.lists), c.expected);
}

// The plain merge walk, as the reference for lists of any length ratio.
std::vector<uint32_t> merge_walk(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  std::vector<uint32_t> out;
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] == b[j]) {
      out.push_back(a[i]);
      ++i;
      ++j;
    } else if (a[i] < b[j]) {
      ++i;
    } else {
      ++j;
    }
  }
  return out;
}

// `n` ascending values below `range`, duplicates included.
std::vector<uint32_t> sorted_list(std::mt19937& rng, size_t n, uint32_t range) {
  std::vector<uint32_t> v(n);
  for (auto& x : v) x = rng() % range;
  std::sort(v.begin(), v.end());
  return v;
}

TEST(Candidates, LongListsGiveTheMergeWalkResult) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    const uint32_t range = 1 + rng() % 5000;
    const auto shorter = sorted_list(rng, rng() % 40, range);
    const auto longer = sorted_list(rng, rng() % 3000, range);
    EXPECT_EQ(intersect_postings(std::vector{shorter, longer}), merge_walk(shorter, longer));
    const auto third = sorted_list(rng, rng() % 2000, range);
    EXPECT_EQ(intersect_postings(std::vector{longer, shorter, third}),
              merge_walk(merge_walk(shorter, third.size() < longer.size() ? third : longer),
                         third.size() < longer.size() ? longer : third));
  }
}

// Lists of similar lengths are merged in blocks of four: matches at block edges, runs
// of equal values and tails shorter than a block must still give the walk's result.
TEST(Candidates, SimilarListsGiveTheMergeWalkResult) {
  std::mt19937 rng(23);
  for (int round = 0; round < 2000; ++round) {
    // Dense ranges: most blocks share a value; wide ones: most pass whole.
    const uint32_t range = round % 2 ? 1 + rng() % 64 : 1 + rng() % 100000;
    const auto a = sorted_list(rng, rng() % 120, range);
    const auto b = sorted_list(rng, rng() % 120, range);
    ASSERT_EQ(intersect_postings(std::vector{a, b}), merge_walk(a, b)) << round;
  }
}

TEST(Candidates, RankOrderIsTotalWithNaNLast) {
  const double nan = std::nan("");
  EXPECT_TRUE(ranks_before(2.0, 9, 1.0, 1));
  EXPECT_TRUE(ranks_before(1.0, 1, 1.0, 2));
  EXPECT_FALSE(ranks_before(1.0, 2, 1.0, 2));
  EXPECT_TRUE(ranks_before(0.0, 1, -0.0, 2));  // -0 and +0 are equal scores
  EXPECT_TRUE(ranks_before(-1e300, 9, nan, 1));
  EXPECT_FALSE(ranks_before(nan, 1, -1e300, 9));
  EXPECT_TRUE(ranks_before(nan, 1, nan, 2));
}

// TopHits must equal a stable sort of every hit, cut to the limit.
TEST(Candidates, TopHitsEqualsStableSortCut) {
  std::mt19937 rng(7);
  const double values[] = {1.0, 2.0, 2.5, -0.0, 0.0, std::nan(""), 17.5};
  for (int round = 0; round < 200; ++round) {
    const size_t n = rng() % 60;
    const size_t limit = 1 + rng() % 20;
    std::vector<std::pair<double, uint32_t>> hits;
    uint32_t doc = 0;
    for (size_t i = 0; i < n; ++i) {
      doc += 1 + rng() % 3;
      hits.emplace_back(values[rng() % std::size(values)], doc);
    }
    TopHits top(limit);
    for (const auto& [score, d] : hits)
      top.add(score, d, SearchDoc{.id = d}, "text " + std::to_string(d));
    auto expected = hits;
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
      return ranks_before(a.first, a.second, b.first, b.second);
    });
    expected.resize(std::min(limit, expected.size()));
    const auto got = std::move(top).take_sorted();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].doc_number, expected[i].second);
      EXPECT_EQ(got[i].doc.id, expected[i].second);
      EXPECT_EQ(got[i].text, "text " + std::to_string(expected[i].second));
    }
  }
}

}  // namespace
}  // namespace mirta::search

namespace mirta::search {
namespace {

TEST(Candidates, ListCursorFindsWhatABinarySearchFinds) {
  std::mt19937 rng(3);
  std::vector<uint32_t> values;
  for (uint32_t v = 5; values.size() < 5000; v += 1 + rng() % 40) values.push_back(v);
  const PostingsView list(nullptr, reinterpret_cast<const std::byte*>(values.data()),
                          values.size());
  // Runs of ascending lookups that start anywhere, values present and absent, below the
  // first, equal to the last and past it.
  std::vector<uint32_t> asked = {0, 5, 5, 6, values.back(), values.back() + 1, 3, 7};
  for (int run = 0; run < 50; ++run) {
    uint32_t v = rng() % (values.back() + 100);
    for (int k = 0; k < 20; ++k, v += rng() % 500) asked.push_back(v);
  }
  ListCursor cursor;
  for (const uint32_t v : asked) {
    const auto want =
        static_cast<size_t>(std::lower_bound(values.begin(), values.end(), v) - values.begin());
    EXPECT_EQ(cursor.lower_bound(list, v), want) << v;
  }
}

}  // namespace
}  // namespace mirta::search
