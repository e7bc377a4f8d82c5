#include "search/candidate_places.h"

#include <gtest/gtest.h>

#include <random>

#include "index_fixture.h"
#include "search/candidates.h"

namespace mirta::search {
namespace {

using testing::BucketEntry;
using testing::TempDir;

// Places found after intersecting are the ones the intersection reports when it carries
// them: lists of every density against each other (a few candidates in a long list, most
// of a short one, values past 2^31), read in place from a bucket file.
TEST(CandidatePlaces, EqualThePlacesTheIntersectionCarries) {
  std::mt19937 rng(20261216);
  std::vector<BucketEntry> entries;
  const std::vector<std::pair<uint32_t, uint32_t>> shapes = {
      {3, 6000}, {1, 9000}, {40, 300}, {2, 4000}, {7, 1500}};
  for (size_t t = 0; t < shapes.size(); ++t) {
    const auto [step, count] = shapes[t];
    std::vector<uint32_t> list;
    for (uint32_t v = 0; list.size() < count; v += 1 + rng() % (2 * step)) list.push_back(v);
    if (t == 3) {
      for (uint32_t& v : list) v += 0x80000000u - 5000;  // values past the signed range
    }
    entries.push_back({"t" + std::string(t + 1, 'x'), list});  // keys of odd and even length
  }
  entries.push_back({"ty", {0x80000000u - 4000, 0x80000000u + 100, 0xFFFFFFF0u}});
  TempDir dir;
  testing::write_buckets(dir.path(), entries);
  IndexFileCache files;
  IndexView view = files.view({}, {}, dir.str());
  const std::vector<std::vector<size_t>> queries = {{0, 1}, {1, 0}, {0, 2}, {0, 1, 4}, {4, 1, 0, 2},
                                                    {1, 4}, {3, 5}, {3, 1}, {2, 2}};
  for (const std::vector<size_t>& query : queries) {
    std::vector<PostingsView> lists;
    for (const size_t t : query) {
      auto found = find_token_postings(view, entries[t].key);
      ASSERT_TRUE(found.ok()) << found.error().message();
      lists.push_back(*found);
    }
    std::vector<uint32_t> carried_candidates;
    std::vector<uint32_t> carried;
    intersect_postings(std::span<const PostingsView>(lists), carried_candidates, carried);
    std::vector<uint32_t> candidates;
    intersect_postings(std::span<const PostingsView>(lists), candidates);
    ASSERT_EQ(candidates, carried_candidates);
    std::vector<uint32_t> placed{7, 7};  // left over from an earlier call
    place_candidates(lists, candidates, placed);
    EXPECT_EQ(placed, carried) << "query of " << query.size() << " lists, " << candidates.size()
                               << " candidates";
  }
}

}  // namespace
}  // namespace mirta::search
