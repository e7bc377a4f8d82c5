// The service's build of a missing token dictionary against mirta-index's own, and what
// it does with bucket files of other builders, damaged files and an index swapped away.
#include "data/dictionary_build.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/little_endian.h"
#include "data/dictionary_backfill.h"
#include "index_builder.h"
#include "index_fixture.h"
#include "index_format/adjacent_words_format.h"
#include "index_format/attribute_lists_format.h"
#include "index_format/lexical_bucket_format.h"
#include "index_format/manifest_format.h"
#include "index_format/spatial_index_format.h"
#include "index_format/word_pairs_format.h"
#include "index_format/word_positions_format.h"
#include "search/token_dictionary.h"

namespace mirta::index {
namespace {

namespace fs = std::filesystem;
using index_format::lexical_bucket_file_name;
using index_format::lexical_bucket_for_token;

// Name of the dictionary file inside the bucket directory; extras() counts it, since it lacks the
// bucket-file prefix.
constexpr const char* kDictName = "core-search-token-dictionary.bin";

std::string le32(uint32_t v) {
  std::string out(4, '\0');
  store_u32_le(reinterpret_cast<std::byte*>(out.data()), v);
  return out;
}

// One bucket entry as the tests write it: a 2-byte little-endian key length, the key, a 4-byte
// document count, then each document as 4 bytes. For example, key "ab" with {1, 4} takes 2+2+4+8 =
// 16 bytes.
std::string bin_entry(std::string_view key, const std::vector<uint32_t>& docs) {
  std::string out(2, '\0');
  store_u16_le(reinterpret_cast<std::byte*>(out.data()), static_cast<uint16_t>(key.size()));
  out += key;
  out += le32(static_cast<uint32_t>(docs.size()));
  for (uint32_t d : docs) out += le32(d);
  return out;
}

// A token of the given bucket, made up.
std::string token_in_bucket(uint32_t bucket, std::string_view stem) {
  // Tries stem0, stem1, ... and returns the first name lexical_bucket_for_token puts in the
  // requested bucket.
  for (int i = 0;; ++i) {
    std::string t = std::string(stem) + std::to_string(i);
    if (lexical_bucket_for_token(t) == bucket) return t;
  }
}

// Builds fixture indexes in a scratch directory and opens views of them through one shared file
// cache, so every view_of call in a test goes through cache_.
class DictionaryBuildTest : public ScratchDirTest {
 protected:
  // Builds the fixture documents into `name` under the scratch directory.
  fs::path build(const std::string& name, bool with_index_files = false, size_t generated = 3000,
                 bool wide_docs = false) {
    // Every build rewrites docs.jsonl, so two builds with the same document count index the same
    // documents.
    write_file(dir_ / "docs.jsonl", to_jsonl(fixture_docs(generated)));
    IndexOptions options{(dir_ / "docs.jsonl").string(), (dir_ / name).string(), with_index_files,
                         "fixture"};
    options.wide_docs = wide_docs;
    Progress quiet(false);
    // EXPECT rather than ASSERT: a failed build still returns its path and the test goes on.
    EXPECT_TRUE(build_index(options, quiet));
    return dir_ / name;
  }
  static fs::path buckets(const fs::path& index) { return index / "core-search-lexical-buckets"; }
  IndexView view_of(const fs::path& index, bool wide_docs = false) {
    return cache_.view(
        (index / (wide_docs ? index_format::kWideDocsFileName : index_format::kDocsFileName))
            .string(),
        (index / "core-search-text.bin").string(), buckets(index).string(),
        wide_docs ? index_format::kWideDocs : index_format::kNarrowDocs);
  }
  // Files of the bucket directory other than bucket files, the word positions, the
  // adjacent words and what else mirta-index writes beside them (the service's build
  // neither needs nor writes those), by name.
  static std::vector<std::string> extras(const fs::path& index) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(buckets(index))) {
      const std::string name = e.path().filename().string();
      // Keeps the dictionary and any partial ".tmp-" files, since neither starts with the bucket
      // prefix nor is one of the other named files.
      if (!name.starts_with("core-search-lexical-b") &&
          name != index_format::kSpatialIndexFileName &&
          name != index_format::kWordPositionsFileName &&
          name != index_format::kAdjacentWordsFileName &&
          name != index_format::kWordPairsFileName && name != index_format::kAttributeListsFileName)
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Stop callback that never asks to stop; a callback that returns an Error ends the build with
  // that error.
  static std::optional<Error> never_stop() { return std::nullopt; }

  IndexFileCache cache_;
};

// For plain, with-index-files and wide-document builds, removes the three files build_index wrote
// and rebuilds them with build_token_dictionary. The rebuilt files must be byte-identical to the
// originals, with no partial file left behind.
TEST_F(DictionaryBuildTest, WritesTheBytesMirtaIndexWrites) {
  for (const auto& [with_index_files, wide] :
       {std::pair{false, false}, {true, false}, {false, true}}) {
    const fs::path index = build(wide               ? "wide"
                                 : with_index_files ? "with_idx"
                                                    : "plain",
                                 with_index_files, 3000, wide);
    const fs::path dict = buckets(index) / kDictName;
    const fs::path positions = buckets(index) / index_format::kWordPositionsFileName;
    const fs::path adjacent = buckets(index) / index_format::kAdjacentWordsFileName;
    const std::string written = read_file(dict);
    const std::string written_positions = read_file(positions);
    const std::string written_adjacent = read_file(adjacent);
    ASSERT_FALSE(written.empty());
    ASSERT_FALSE(written_positions.empty());
    ASSERT_FALSE(written_adjacent.empty());
    // The three files are removed before the view is opened, so the view sees a bucket directory
    // without them.
    fs::remove(dict);
    fs::remove(positions);
    fs::remove(adjacent);
    IndexView view = view_of(index, wide);
    ASSERT_TRUE(build_token_dictionary(view, never_stop));
    // The comparison sits inside EXPECT_TRUE, so a mismatch prints only the labels and not the
    // binary contents.
    EXPECT_TRUE(read_file(dict) == written) << "with index files: " << with_index_files << wide;
    EXPECT_TRUE(read_file(positions) == written_positions)
        << "with index files: " << with_index_files << wide;
    EXPECT_TRUE(read_file(adjacent) == written_adjacent)
        << "with index files: " << with_index_files << wide;
    EXPECT_EQ(extras(index), std::vector<std::string>{kDictName});
  }
}

// A lookup should point at the first entry of a duplicated key and ignore an entry filed under the
// wrong bucket. The bucket size still counts every appended byte.
TEST_F(DictionaryBuildTest, KeepsWhatALookupReachesOfAnotherBuildersBuckets) {
  const fs::path index = build("index", false, 50);
  fs::remove(buckets(index) / kDictName);
  // Bucket 7 rewritten: a key twice (the lookup finds the first), and a key of another
  // bucket that no lookup looks for here.
  const std::string twice = token_in_bucket(7, "twice");
  const std::string stray = token_in_bucket(8, "stray");
  const fs::path bin7 = buckets(index) / lexical_bucket_file_name(7);
  const std::string before = read_file(bin7);
  // The first "twice" entry starts at before.size() with two documents; the second, with three,
  // comes after the stray entry.
  write_file(bin7, before + bin_entry(twice, {1, 4}) + bin_entry(stray, {2}) +
                       bin_entry(twice, {0, 1, 2}));
  IndexView view = view_of(index);
  ASSERT_TRUE(build_token_dictionary(view, never_stop));

  const std::string bytes = read_file(buckets(index) / kDictName);
  auto dict = search::TokenDictionary::parse(
      {reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()});
  ASSERT_TRUE(dict);
  auto found = dict->find(twice);
  ASSERT_TRUE(found && found->has_value());
  auto token = dict->token(**found);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->bucket, 7u);
  // The dictionary points at the first appended entry, not at the later duplicate.
  EXPECT_EQ(token->bin_offset, before.size());
  EXPECT_EQ(token->count, 2u);
  auto stray_found = dict->find(stray);
  ASSERT_TRUE(stray_found);
  // The lookup itself succeeds (the outer result is set) but finds nothing, because a lookup for
  // the stray key goes to bucket 8.
  EXPECT_FALSE(stray_found->has_value());
  // The size recorded for bucket 7 is the whole rewritten file, stray and duplicate included.
  EXPECT_EQ(dict->bucket_size(7), read_file(bin7).size());
}

// One way of damaging an index: name also serves as the index directory name, and message must
// appear somewhere in the error chain.
struct Damage {
  const char* name;
  void (*apply)(const fs::path& index);
  const char* message;  // part of the error
};

// Bucket of a token the fixture is expected to hold, so the file has entries; dropping two bytes
// leaves its last entry unfinished.
void cut_bucket(const fs::path& index) {
  // The bucket file of a token of the fixture, less its last two bytes.
  const fs::path bin = index / "core-search-lexical-buckets" /
                       lexical_bucket_file_name(lexical_bucket_for_token("berlin"));
  const std::string bytes = read_file(bin);
  write_file(bin, bytes.substr(0, bytes.size() - 2));
}

void posting_past_the_documents(const fs::path& index) {
  const fs::path bin = index / "core-search-lexical-buckets" / lexical_bucket_file_name(3);
  // Appends an entry naming document 1 << 30 = 1073741824, far past the fixture's 200 documents.
  write_file(bin, read_file(bin) + bin_entry(token_in_bucket(3, "far"), {5, 1u << 30}));
}

// Halving the text file leaves references into its second half pointing past the end.
void text_cut_short(const fs::path& index) {
  const fs::path text = index / "core-search-text.bin";
  const std::string bytes = read_file(text);
  write_file(text, bytes.substr(0, bytes.size() / 2));
}

// Removing bucket 200 gives an error that names that bucket's file.
void bucket_missing(const fs::path& index) {
  fs::remove(index / "core-search-lexical-buckets" / lexical_bucket_file_name(200));
}

// Each damage gets its own fresh index with the dictionary removed. The build must fail with the
// expected text somewhere in the error chain, joined with "; ", and leave neither a dictionary nor
// a partial file behind.
TEST_F(DictionaryBuildTest, RefusesFilesItCannotTrustAndLeavesNothing) {
  const Damage damages[] = {
      {"cut bucket", cut_bucket, "ends inside an entry"},
      {"posting past the documents", posting_past_the_documents, "names document 1073741824"},
      {"text cut short", text_cut_short, "past the end of the text file"},
      {"bucket missing", bucket_missing, "core-search-lexical-b200.bin"},
  };
  for (const Damage& d : damages) {
    const fs::path index = build(d.name, false, 200);
    fs::remove(buckets(index) / kDictName);
    d.apply(index);
    IndexView view = view_of(index);
    auto built = build_token_dictionary(view, never_stop);
    ASSERT_FALSE(built) << d.name;
    std::string chain;
    for (const std::string& m : built.error().chain()) chain += m + "; ";
    EXPECT_NE(chain.find(d.message), std::string::npos) << d.name << ": " << chain;
    EXPECT_TRUE(extras(index).empty()) << d.name;
  }
}

// Paths of files mapped by this process under `dir`.
std::vector<std::string> mapped_under(const fs::path& dir) {
  // Lines of the Linux /proc/self/maps file that contain the directory path anywhere, so files in
  // its subdirectories match too.
  std::ifstream maps("/proc/self/maps");
  std::vector<std::string> found;
  for (std::string line; std::getline(maps, line);) {
    if (line.find(dir.string()) != std::string::npos) found.push_back(line);
  }
  return found;
}

TEST_F(DictionaryBuildTest, AnIndexSwappedAwayStopsTheBuildAtAnyStepAndIsLetGo) {
  // The n-th look of the build swaps the served directory for another; from then on the
  // look reports it. Look 1 comes before anything is read, look 257 after the buckets,
  // 259 while the dictionary is written, 266 while the word positions are recorded, 275
  // while the adjacent words are written, 276 once the three files are written and not
  // yet named. Paired with the partial files there are at that look.
  const fs::path positions = index_format::kWordPositionsFileName;
  const fs::path adjacent = index_format::kAdjacentWordsFileName;
  // Each pair is the look at which the swap happens and the number of extras present at that
  // moment.
  for (const auto& [swap_at, partial] : {std::pair{1, 0}, std::pair{257, 0}, std::pair{259, 1},
                                         std::pair{266, 1}, std::pair{275, 3}, std::pair{276, 3}}) {
    const fs::path served = dir_ / "served";
    // "next" is rebuilt on every pass because the previous swap renamed it into "served".
    build("next", false, 6000);
    build("served", false, 6000);
    fs::remove(buckets(served) / kDictName);
    fs::remove(buckets(served) / positions);
    fs::remove(buckets(served) / adjacent);
    const fs::path old = dir_ / "old";
    std::optional<Error> stopped;
    int looks = 0;
    size_t writing = 0;
    {
      IndexView view = view_of(served);
      auto built = build_token_dictionary(view, [&]() -> std::optional<Error> {
        // Renaming moves "served" to "old" and puts "next" in its place, so the paths the view
        // holds now name a different directory.
        if (++looks == swap_at) {
          writing = extras(served).size();
          fs::rename(served, old);
          fs::rename(dir_ / "next", served);
        }
        // Every look, not only the swapping one, asks the view; after the swap it is no longer
        // current and the build must end with this error.
        if (!view.is_current()) return Error("replaced");
        return std::nullopt;
      });
      ASSERT_FALSE(built) << swap_at;
      EXPECT_EQ(built.error().message(), "replaced");
    }
    // Counts the files that existed in the old directory at the moment of the swap, before the
    // build cleaned them up.
    EXPECT_EQ(writing, static_cast<size_t>(partial)) << swap_at;
    // After the failed build the old directory holds no dictionary and no partial file of any of
    // the three outputs.
    EXPECT_TRUE(extras(old).empty()) << swap_at;
    EXPECT_FALSE(fs::exists(buckets(old) / positions)) << swap_at;
    EXPECT_FALSE(fs::exists(buckets(old) / adjacent)) << swap_at;
    // Once a request has seen the new directory, nothing of the old one stays mapped.
    IndexView now = view_of(served);
    // Opening a file of the new directory through the shared cache is what lets the old
    // directory's mappings go.
    ASSERT_TRUE(now.file((served / "core-search-docs.bin").string()));
    fs::remove_all(old);
    // With the old directory deleted, no line of the process's mappings may still name its path.
    EXPECT_EQ(mapped_under(old), std::vector<std::string>{}) << swap_at;
    // Cleared so the next pass builds "served" from scratch.
    fs::remove_all(served);
  }
}

TEST_F(DictionaryBuildTest, BackfillBuildsEachServedIndexOnceAndTriesAFailedOneOnce) {
  const fs::path served = dir_ / "served";
  build("served", false, 300);
  fs::remove(buckets(served) / kDictName);
  auto cache = std::make_shared<IndexFileCache>();
  DictionaryBackfill backfill((served / "core-search-docs.bin").string(),
                              (served / "core-search-text.bin").string(), buckets(served).string(),
                              index_format::kNarrowDocs, cache);
  using Outcome = DictionaryBackfill::Outcome;
  // The first check builds the missing dictionary; the second finds it present and does nothing.
  EXPECT_EQ(backfill.check_now(), Outcome::kBuilt);
  EXPECT_TRUE(fs::exists(buckets(served) / kDictName));
  EXPECT_EQ(backfill.check_now(), Outcome::kNothingToDo);

  // Swapped for an index without a dictionary: built too.
  build("next", false, 300);
  fs::remove(buckets(dir_ / "next") / kDictName);
  fs::rename(served, dir_ / "old");
  fs::rename(dir_ / "next", served);
  // check_now notices that the paths now name another index without a dictionary and builds for it
  // as well.
  EXPECT_EQ(backfill.check_now(), Outcome::kBuilt);
  EXPECT_TRUE(fs::exists(buckets(served) / kDictName));

  // Swapped for a damaged one: one failed try, then it is served as it is.
  build("damaged", false, 300);
  fs::remove(buckets(dir_ / "damaged") / kDictName);
  cut_bucket(dir_ / "damaged");
  // "old" is removed first because renaming a directory onto a non-empty one fails.
  fs::remove_all(dir_ / "old");
  fs::rename(served, dir_ / "old");
  fs::rename(dir_ / "damaged", served);
  // A damaged index fails once; the next check does not retry it, and the failure leaves no
  // partial file.
  EXPECT_EQ(backfill.check_now(), Outcome::kFailed);
  EXPECT_EQ(backfill.check_now(), Outcome::kNothingToDo);
  EXPECT_TRUE(extras(served).empty());
}

TEST_F(DictionaryBuildTest, RemovesThePartialFilesOfProcessesNoLongerRunning) {
  const fs::path index = build("index", false, 20);
  const std::string partial = std::string(kDictName) + ".tmp-";
  // No process has a number past the kernel's largest.
  const std::string dead = partial + "999999999-0";
  const std::string dead_positions =
      std::string(index_format::kWordPositionsFileName) + ".tmp-999999999-1";
  // Kept: this process's own number, process 1 (running), a non-numeric number, and a file name
  // the build does not write.
  const std::vector<std::string> kept = {partial + std::to_string(::getpid()) + "-3",
                                         partial + "1-0", partial + "x-1", "notes.tmp-999999999-0"};
  for (const std::string& name : kept) write_file(buckets(index) / name, "x");
  write_file(buckets(index) / dead, "x");
  const std::string dead_adjacent =
      std::string(index_format::kAdjacentWordsFileName) + ".tmp-999999999-2";
  write_file(buckets(index) / dead_positions, "x");
  write_file(buckets(index) / dead_adjacent, "x");
  IndexView view = view_of(index);
  // Exactly the three partial files of the dead process are removed: the dictionary's, the word
  // positions' and the adjacent words'.
  EXPECT_EQ(remove_interrupted_builds(view), 3u);
  EXPECT_FALSE(fs::exists(buckets(index) / dead));
  EXPECT_FALSE(fs::exists(buckets(index) / dead_positions));
  EXPECT_FALSE(fs::exists(buckets(index) / dead_adjacent));
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(buckets(index) / name)) << name;
}

TEST_F(DictionaryBuildTest, BackfillStoppedAtOnceLeavesNoPartialFile) {
  const fs::path served = build("served", false, 6000);
  fs::remove(buckets(served) / kDictName);
  {
    DictionaryBackfill backfill(
        (served / "core-search-docs.bin").string(), (served / "core-search-text.bin").string(),
        buckets(served).string(), index_format::kNarrowDocs, std::make_shared<IndexFileCache>());
    // Leaving the block destroys the backfill right after start(), so the build stops at whatever
    // step it has reached.
    backfill.start();
  }
  // Either finished before the stop or abandoned: never a partial file.
  for (const std::string& name : extras(served)) EXPECT_EQ(name, kDictName);
}

}  // namespace
}  // namespace mirta::index
