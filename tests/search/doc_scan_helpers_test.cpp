#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <vector>

#include "search/radix_sort.h"
#include "search/repeat_places.h"

namespace mirta::search {
namespace {

TEST(RadixSort, SortsAsAComparisonSortAtEverySize) {
  std::mt19937 rng(7);
  std::vector<uint32_t> scratch;
  // Below and above the size where it starts counting digits; values spanning one,
  // two and three digits, the top bit, and many equal values.
  for (const size_t n : {0, 1, 2047, 2048, 5000, 70000}) {
    for (const uint32_t top : {1u << 11, 1u << 22, 0xFFFFFFFFu, 3u}) {
      std::uniform_int_distribution<uint32_t> value(0, top);
      std::vector<uint32_t> values(n);
      for (uint32_t& v : values) v = value(rng);
      std::vector<uint32_t> want = values;
      std::sort(want.begin(), want.end());
      radix_sort(values, scratch);
      EXPECT_EQ(values, want) << n << " " << top;
    }
  }
}

TEST(RepeatPlaces, FindsEveryNonZeroByteAndStopsPastTheMost) {
  // Non-zero bytes at the edges of the blocks checked at once, and in the tail after them.
  std::vector<std::byte> bytes(70, std::byte{0});
  const std::vector<uint32_t> set = {0, 15, 16, 31, 47, 64, 69};
  for (const uint32_t p : set) bytes[p] = std::byte{1};
  std::vector<uint32_t> out = {99};  // appended to
  EXPECT_TRUE(append_repeat_places(bytes, 100, out));
  std::vector<uint32_t> want = {99};
  want.insert(want.end(), set.begin(), set.end());
  EXPECT_EQ(out, want);

  out.clear();
  EXPECT_TRUE(append_repeat_places(bytes, set.size(), out));  // exactly the most
  out.clear();
  EXPECT_FALSE(append_repeat_places(bytes, set.size() - 1, out));
  EXPECT_GT(out.size(), set.size() - 1);

  out.clear();
  EXPECT_TRUE(append_repeat_places(std::span<const std::byte>(), 0, out));
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace mirta::search
