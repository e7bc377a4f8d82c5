#include "search/retained_buffer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace mirta::search {
namespace {

// Run on a thread of its own: the rule belongs to the calling thread.
template <class F>
void on_new_thread(F f) {
  std::thread(f).join();
}

TEST(RetainedBuffer, KeepsWhatTheLargestIndexServedNeedsWithinTheBound) {
  on_new_thread([] {
    std::vector<uint32_t> v;
    v.reserve(kRetainedEntries + 1);
    release_if_grown(v);
    EXPECT_EQ(v.capacity(), 0u) << "past the default before any large index";

    retain_for_documents(kRetainedEntries * 2);
    EXPECT_EQ(retained_entries(), kRetainedEntries * 2);
    v.reserve(kRetainedEntries + 1);
    release_if_grown(v);
    EXPECT_GE(v.capacity(), kRetainedEntries + 1) << "within what the index needs";

    retain_for_documents(1000);  // a smaller index later does not shrink the rule
    EXPECT_EQ(retained_entries(), kRetainedEntries * 2);
    retain_for_documents(uint64_t{1} << 40);
    EXPECT_EQ(retained_entries(), kMostRetainedEntries);

    std::vector<uint8_t> small;
    small.reserve(64);
    release_if_grown(small, 32);  // an explicit bound still applies
    EXPECT_EQ(small.capacity(), 0u);
  });
  // Another thread starts from the default.
  on_new_thread([] { EXPECT_EQ(retained_entries(), kRetainedEntries); });
}

}  // namespace
}  // namespace mirta::search
