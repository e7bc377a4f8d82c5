/*
 * The first lookup of a token scans the `.bin` file of the token's bucket and writes an `.idx`
 * file of key and offset entries, and lookups then find postings through that index. The tests
 * write `.bin` files, and sometimes hand-made `.idx` files, into a temporary directory with the
 * fixture. They then check the postings read by path and through an `IndexView`, both in place and
 * as copies. They also check in-place intersection and galloping against the same work on copies,
 * the exact bytes and file mode of the built index, and the error chains for missing, short or
 * corrupt files. Concurrent first lookups must all see the whole index and leave no other file
 * behind.
 */
#include "search/lexical_bucket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "index_fixture.h"
#include "search/candidates.h"

namespace mirta::search {
namespace {

using testing::BucketEntry;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TempDir;

// Paths of the two files of whichever bucket the token hashes into.
std::string bin_of(const TempDir& dir, std::string_view token) {
  return lexical_bucket_bin_path(dir.str(), lexical_bucket_for_token(token));
}
std::string idx_of(const TempDir& dir, std::string_view token) {
  return lexical_bucket_idx_path(dir.str(), lexical_bucket_for_token(token));
}

// Keys that share one bucket, found by search so the test does not hard-code hashes.
std::vector<std::string> keys_in_bucket_of(const std::string& first, size_t n) {
  // Tries "k0", "k1" and onward until `n` keys share the bucket of `first`, so the tests never
  // hard-code a hash.
  std::vector<std::string> keys{first};
  const uint32_t bucket = lexical_bucket_for_token(first);
  for (int i = 0; keys.size() < n; ++i) {
    std::string candidate = "k" + std::to_string(i);
    if (lexical_bucket_for_token(candidate) == bucket) keys.push_back(candidate);
  }
  return keys;
}

// The service intersects the lists where the bucket file stores them (unaligned after
// keys of odd length); the result must equal intersecting copies, galloping included.
TEST(LexicalBucket, ListsReadInPlaceIntersectLikeCopies) {
  TempDir dir;
  const auto keys = keys_in_bucket_of("x", 4);
  std::vector<uint32_t> dense, sparse, wide;
  for (uint32_t i = 0; i < 2000; ++i) dense.push_back(i * 3);
  for (uint32_t i = 0; i < 40; ++i) sparse.push_back(i * 141 + 6);
  // Odd `i` gives `i*9` and even `i` gives `i*9 + 0x01000000`, for example 9 for i=1 and 18 +
  // 0x01000000 for i=2, so after sorting the values straddle 2^24 with a wide gap.
  for (uint32_t i = 0; i < 600; ++i) wide.push_back(i % 2 ? i * 9 : i * 9 + 0x01000000);
  std::sort(wide.begin(), wide.end());
  // Keeps the list strictly increasing, as a postings list must be.
  wide.erase(std::unique(wide.begin(), wide.end()), wide.end());
  // All three lists share the bucket file of "x"; `keys[3]` is never written, so the case
  // `{keys[3], "x"}` intersects with an absent token and must come out empty.
  testing::write_file(bin_of(dir, "x"), testing::bucket_bin_bytes(
                                            {{"x", dense}, {keys[1], sparse}, {keys[2], wide}}));

  IndexFileCache files;
  // Only the directory is given; the docs and text paths stay empty because only bucket files are
  // read.
  IndexView view = files.view({}, {}, dir.str());
  for (const std::vector<std::string>& tokens : std::vector<std::vector<std::string>>{
           {"x", keys[1]}, {keys[2], "x"}, {keys[1], keys[2], "x"}, {keys[3], "x"}, {keys[2]}}) {
    std::vector<PostingsView> in_place;
    std::vector<std::vector<uint32_t>> copies;
    for (const std::string& t : tokens) {
      auto found = find_token_postings(view, t);
      ASSERT_TRUE(found.ok()) << found.error().message();
      in_place.push_back(*found);
      auto copied = read_token_postings(view, t);
      ASSERT_TRUE(copied.ok());
      copies.push_back(*copied);
      std::vector<uint32_t> appended;
      found->append_to(appended);
      EXPECT_EQ(appended, *copied) << t;
      // The limited append keeps what the vector already held and adds at most five values.
      std::vector<uint32_t> first{9};  // appended to, at most the first few
      found->append_to(first, 5);
      std::vector<uint32_t> want{9};
      want.insert(want.end(), copied->begin(),
                  copied->begin() + std::min<size_t>(5, copied->size()));
      EXPECT_EQ(first, want) << t;
      EXPECT_FALSE(found->damaged());
    }
    std::vector<uint32_t> got;
    intersect_postings(std::span<const PostingsView>(in_place), got);
    EXPECT_EQ(got, intersect_postings(copies)) << tokens.size();
    // With positions: the same values, each found where it is said to stand in every list.
    std::vector<uint32_t> placed;
    // Filled beforehand to show the call replaces `at`: its size must come out as results times
    // lists.
    std::vector<uint32_t> at{7, 7, 7};  // left over from an earlier call
    intersect_postings(std::span<const PostingsView>(in_place), placed, at);
    EXPECT_EQ(placed, got);
    ASSERT_EQ(at.size(), placed.size() * tokens.size());
    for (size_t k = 0; k < placed.size(); ++k) {
      for (size_t i = 0; i < tokens.size(); ++i) {
        // `at` is row-major: for the k-th result, slot `i` holds its position in list `i`.
        const uint32_t where = at[k * tokens.size() + i];
        ASSERT_LT(where, copies[i].size());
        EXPECT_EQ(copies[i][where], placed[k]) << k << " in list " << i;
      }
    }
    // Looked up from any start, a value stands where a binary search from there puts it.
    for (size_t i = 0; i < tokens.size(); ++i) {
      const std::vector<uint32_t>& list = copies[i];
      for (const size_t from :
           {size_t{0}, std::min<size_t>(1, list.size()), list.size() / 3, list.size()}) {
        for (const uint32_t value : {0u, 5u, 6u, 147u, 5999u, 6000u, 0x01000000u, UINT32_MAX}) {
          const auto found = std::lower_bound(list.begin(), list.end(), value) - list.begin();
          // `gallop_in` gives the lower-bound position but never one before `from`. For example,
          // on `dense` with `from` = 666 and value 5 the lower bound is 2, so 666 is expected.
          EXPECT_EQ(gallop_in(in_place[i], from, value), std::max(from, static_cast<size_t>(found)))
              << "list " << i << " from " << from << " value " << value;
        }
      }
    }
  }
}

// The bucket and the file names themselves are the format's (tests/index_format).
TEST(LexicalBucket, BucketPathsJoinTheDirectory) {
  // Bucket numbers are padded to three digits, a trailing slash is not doubled, and an empty
  // directory gives the bare file name.
  EXPECT_EQ(lexical_bucket_bin_path("dir", 11), "dir/core-search-lexical-b011.bin");
  EXPECT_EQ(lexical_bucket_idx_path("dir/", 211), "dir/core-search-lexical-b211.idx");
  EXPECT_EQ(lexical_bucket_bin_path("", 7), "core-search-lexical-b007.bin");
}

TEST(LexicalBucket, LookupBuildsTheIndexAndFindsTokens) {
  TempDir dir;
  const auto keys = keys_in_bucket_of("main", 5);
  // "MAIN" sits in the bucket of "main" to show that keys compare as raw bytes.
  const std::vector<BucketEntry> entries = {{keys[1], {1, 5, 9}},    {"MAIN", {77}},
                                            {"main", {2, 3, 70000}}, {keys[2], {}},
                                            {"main", {99}},          {keys[3], {4}}};
  // Only the `.bin` is written; the lookup below must build the `.idx`.
  testing::write_file(bin_of(dir, "main"), testing::bucket_bin_bytes(entries));

  // `umask` can only be read by setting it, so it is set to 0 and restored at once; the built
  // index must have mode 0666 less this mask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  auto postings = read_token_postings(dir.str(), "main");
  ASSERT_TRUE(postings.ok()) << postings.error().message();
  // "main" appears twice in the bucket and the lookup returns the first entry's postings, not
  // {99}.
  EXPECT_THAT(*postings, ElementsAre(2, 3, 70000));  // the first of a duplicated key

  // The built index lists every entry in `.bin` order, including the duplicate and the one with no
  // postings.
  EXPECT_EQ(testing::read_file(idx_of(dir, "main")), testing::bucket_idx_bytes(entries));
  struct stat st;
  ASSERT_EQ(::stat(idx_of(dir, "main").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
  // Only the two bucket files: no temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);

  // `keys[2]` is stored with an empty list and `keys[4]` is never stored; both read as empty
  // rather than as errors.
  const struct {
    std::string token;
    std::vector<uint32_t> expected;
  } cases[] = {{keys[1], {1, 5, 9}}, {keys[2], {}}, {keys[3], {4}}, {keys[4], {}}};
  for (const auto& c : cases) {
    auto got = read_token_postings(dir.str(), c.token);
    ASSERT_TRUE(got.ok()) << c.token << ": " << got.error().message();
    EXPECT_EQ(*got, c.expected) << c.token;
  }
}

TEST(LexicalBucket, MissingBinFailsWithOpenAndLeavesNoIndex) {
  TempDir dir;
  auto got = read_token_postings(dir.str(), "abc");
  ASSERT_FALSE(got.ok());
  // A missing `.bin` fails with an "open <path>" context above the OS message, and the directory
  // stays empty, so no index was made.
  EXPECT_THAT(got.error().chain(),
              ElementsAre("open " + bin_of(dir, "abc"), "No such file or directory (os error 2)"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  // A directory name that is not UTF-8 shows U+FFFD in the message.
  const std::string odd = dir.str() + "/odd\xFF";
  std::filesystem::create_directory(odd);
  got = read_token_postings(odd, "abc");
  ASSERT_FALSE(got.ok());
  // The byte 0xFF in the directory name appears in the message as EF BF BD, the UTF-8 bytes of
  // U+FFFD.
  EXPECT_EQ(got.error().message(),
            "open " + dir.str() + "/odd\xEF\xBF\xBD/core-search-lexical-b011.bin");
}

TEST(LexicalBucket, EmptyFilesMeanAbsentTokens) {
  TempDir dir;
  // Empty ".bin": the build writes an empty index.
  testing::write_file(bin_of(dir, "abc"), "");
  auto got = read_token_postings(dir.str(), "abc");
  ASSERT_TRUE(got.ok());
  EXPECT_THAT(*got, IsEmpty());
  EXPECT_EQ(testing::read_file(idx_of(dir, "abc")), "");

  // An existing empty index hides the entries of its ".bin".
  testing::write_file(bin_of(dir, "abc"), testing::bucket_bin_bytes({{"abc", {1}}}));
  got = read_token_postings(dir.str(), "abc");
  ASSERT_TRUE(got.ok());
  EXPECT_THAT(*got, IsEmpty());
}

// Index files written by hand, against a correct ".bin".
TEST(LexicalBucket, DamagedIndexFiles) {
  // The `.bin` for "abc" {7, 8} holds its key length and key in bytes 0–4, the count in 5–8 and
  // the postings in 9–16.
  const std::vector<BucketEntry> entries = {{"abc", {7, 8}}};
  const std::string good_idx = testing::bucket_idx_bytes(entries);
  const std::string other_idx = testing::bucket_idx_bytes({{"zzz", {}}});
  // The hand-made indexes cover these cases. Bytes after the last whole entry are ignored. An
  // index that ends early, or points past the `.bin` or into the postings (offset 9 reads posting
  // bytes as a key), fails as a short read. An offset too large for a file position fails with the
  // OS's invalid-argument error.
  const struct {
    const char* name;
    std::string idx;
    std::string token;
    std::vector<uint32_t> expected;
    const char* error;
  } cases[] = {
      {"stray byte after the last entry", other_idx + "x", "abc", {}, nullptr},
      {"stray byte, token before it", good_idx + "x", "abc", {7, 8}, nullptr},
      {"ends inside a key", testing::le16(3) + "ab", "abc", {}, "failed to fill whole buffer"},
      {"ends inside an offset",
       testing::le16(3) + "abc" + "\x01\x02",
       "abc",
       {},
       "failed to fill whole buffer"},
      {"offset beyond the bin",
       testing::le16(3) + "abc" + testing::le64(1000),
       "abc",
       {},
       "failed to fill whole buffer"},
      {"offset inside the postings",
       testing::le16(3) + "abc" + testing::le64(9),
       "abc",
       {},
       "failed to fill whole buffer"},
      {"offset not representable",
       testing::le16(3) + "abc" + testing::le64(~0ull),
       "abc",
       {},
       "Invalid argument (os error 22)"},
  };
  // A fresh directory for each case keeps one case's index out of the next.
  for (const auto& c : cases) {
    TempDir dir;
    testing::write_file(bin_of(dir, "abc"), testing::bucket_bin_bytes(entries));
    testing::write_file(idx_of(dir, "abc"), c.idx);
    auto got = read_token_postings(dir.str(), c.token);
    if (c.error) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_THAT(got.error().chain(), ElementsAre(c.error)) << c.name;
    } else {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.expected) << c.name;
    }
  }
}

TEST(LexicalBucket, IndexedKeyThatDiffersIsAbsent) {
  TempDir dir;
  const auto keys = keys_in_bucket_of("abc", 2);
  // The index claims "abc" lives where keys[1] is (offset 0).
  testing::write_file(bin_of(dir, "abc"),
                      testing::bucket_bin_bytes({{keys[1], {1}}, {"abc", {2}}}));
  // The index puts "abc" at offset 0, where `keys[1]` stands. The lookup compares the key it finds
  // and reports "abc" absent rather than returning `keys[1]`'s postings.
  testing::write_file(idx_of(dir, "abc"), testing::le16(3) + "abc" + testing::le64(0));
  auto got = read_token_postings(dir.str(), "abc");
  ASSERT_TRUE(got.ok());
  EXPECT_THAT(*got, IsEmpty());
}

TEST(LexicalBucket, BinMissingAtLookupIsAnOsErrorWithoutPath) {
  TempDir dir;
  // With the index present and the `.bin` gone, the error is the bare OS message, without the
  // "open" context that a missing `.bin` at build time carries.
  testing::write_file(idx_of(dir, "abc"), testing::bucket_idx_bytes({{"abc", {1}}}));
  auto got = read_token_postings(dir.str(), "abc");
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.error().chain(), ElementsAre("No such file or directory (os error 2)"));
}

TEST(LexicalBucket, CountsPastTheEndOfTheBin) {
  // The stored counts exceed what follows: 5 against 3 postings, and 4,000,000,000 × 4 bytes
  // against one posting.
  const auto keys = keys_in_bucket_of("abc", 2);
  const struct {
    const char* name;
    std::vector<BucketEntry> entries;
  } cases[] = {
      {"postings cut short", {{"abc", {1, 2, 3}, 5}}},
      // Would be 16 GB if trusted; must fail as a short read without allocating it.
      {"corrupt huge count", {{"abc", {1}, 4000000000}}},
      {"huge count, other key after it", {{"abc", {1}, 4000000000}, {keys[1], {2}}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    testing::write_file(bin_of(dir, "abc"), testing::bucket_bin_bytes(c.entries));
    auto got = read_token_postings(dir.str(), "abc");
    ASSERT_FALSE(got.ok()) << c.name;
    // The build records the first entry at offset 0, then skips past the end of the file by the
    // stated count and stops, so the `keys[1]` entry after it is never indexed.
    EXPECT_THAT(got.error().chain(), ElementsAre("failed to fill whole buffer")) << c.name;
    // The build skipped past the end and stopped there: one entry indexed.
    EXPECT_EQ(testing::read_file(idx_of(dir, "abc")), testing::le16(3) + "abc" + testing::le64(0))
        << c.name;
  }
}

// A `.bin` that ends inside a key or a count fails the build outright. No `.idx` is written and
// only the `.bin` remains, so no partial file is left.
TEST(LexicalBucket, BinEndingInsideAKeyOrCountFailsTheBuild) {
  const struct {
    const char* name;
    std::string bin;
  } cases[] = {
      {"inside a key", testing::le16(5) + "ab"},
      {"inside a count", testing::le16(3) + "abc" + "\x01"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    testing::write_file(bin_of(dir, "abc"), c.bin);
    auto got = read_token_postings(dir.str(), "abc");
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_THAT(got.error().chain(), ElementsAre("failed to fill whole buffer")) << c.name;
    EXPECT_FALSE(std::filesystem::exists(idx_of(dir, "abc"))) << c.name;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << c.name;
  }
}

TEST(LexicalBucket, IndexThatCannotBeCreatedIsAnOsError) {
  // Root can write into the read-only directory, so the failure this test expects could not
  // happen.
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  TempDir dir;
  testing::write_file(bin_of(dir, "abc"), testing::bucket_bin_bytes({{"abc", {1}}}));
  // With the directory read and execute only, the `.bin` can be read but the index cannot be
  // created; permissions are restored before any assertion can return early, so `TempDir` can
  // still remove the directory.
  std::filesystem::permissions(
      dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  auto got = read_token_postings(dir.str(), "abc");
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.error().chain(), ElementsAre("Permission denied (os error 13)"));
}

TEST(LexicalBucket, ConcurrentFirstLookupsAllSeeTheWholeIndex) {
  // Many entries so the build takes a while and readers overlap with writers.
  std::vector<BucketEntry> entries;
  // 3000 keys in one bucket make the build long enough for threads to overlap, and "target" goes
  // last, so finding it needs the whole scan.
  const auto keys = keys_in_bucket_of("target", 3000);
  for (size_t i = 1; i < keys.size(); ++i) entries.push_back({keys[i], {uint32_t(i)}});
  entries.push_back({"target", {11, 22, 33}});
  for (int round = 0; round < 5; ++round) {
    TempDir dir;
    testing::write_file(bin_of(dir, "target"), testing::bucket_bin_bytes(entries));
    std::vector<std::thread> threads;
    std::vector<std::vector<uint32_t>> results(8);
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
      // Each thread writes only its own slot, and all are joined before the slots are read.
      threads.emplace_back([&, t] {
        auto got = read_token_postings(dir.str(), "target");
        if (got.ok())
          results[t] = *got;
        else
          failures[t] = 1;
      });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) {
      EXPECT_EQ(failures[t], 0);
      EXPECT_THAT(results[t], ElementsAre(11, 22, 33));
    }
    // After racing builds the index must equal a full single build, with no other file left in the
    // directory.
    EXPECT_EQ(testing::read_file(idx_of(dir, "target")), testing::bucket_idx_bytes(entries));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
  }
}

}  // namespace
}  // namespace mirta::search
