/*
 * Runs build_index over JSON Lines written to the scratch directory and checks what lands on disk.
 * It covers the bucket files with the postings read back from them, an empty index, rollback on a
 * bad line, refusal to overwrite a foreign directory, and byte-for-byte agreement between a build
 * kept in memory and builds pushed through runs on disk by small memory budgets. The build helper
 * can target a sibling directory named `name`, so a reference index sits beside the one under
 * test. leftovers() confirms that no temporary entry outlives a build, whether it failed or not.
 */
#include "index_builder.h"

#include <gtest/gtest.h>

#include <map>

#include "core_search/tokens.h"
#include "data/core_search_manifest.h"
#include "index_fixture.h"
#include "search/lexical_bucket.h"

namespace mirta::index {
namespace {

namespace fs = std::filesystem;
using Postings = std::map<std::string, std::vector<uint32_t>>;

// Document numbers are 0-based positions in `docs`, and each token's list comes out ascending
// because n only grows.
Postings expected_postings(const std::vector<FixtureDoc>& docs) {
  Postings out;
  for (uint32_t n = 0; n < docs.size(); ++n) {
    for (const std::string& t : core_search::query_tokens_for_and(docs[n].text))
      out[t].push_back(n);
  }
  return out;
}

class IndexBuilderTest : public ScratchDirTest {
 protected:
  // The 4 GiB default keeps every posting of these fixtures in memory, while a budget of 1 forces
  // runs on disk.
  Result<IndexSummary> build(const std::string& jsonl, bool with_index_files,
                             uint64_t memory_budget = 4ull << 30,
                             const std::string& name = "index") {
    write_file(dir_ / "docs.jsonl", jsonl);
    IndexOptions options{(dir_ / "docs.jsonl").string(), (dir_ / name).string(), with_index_files,
                         "fixture", memory_budget};
    Progress quiet(false);
    return build_index(options, quiet);
  }
  fs::path out() const { return dir_ / "index"; }
  fs::path buckets() const { return out() / "core-search-lexical-buckets"; }
  // Entries of the scratch directory other than the input and the index.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      if (name != "docs.jsonl" && name != "index") names.push_back(name);
    }
    return names;
  }
};

TEST_F(IndexBuilderTest, WithoutIndexFilesTheServiceDerivesThem) {
  const auto docs = fixture_docs(200);
  ASSERT_TRUE(build(to_jsonl(docs), false));
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(buckets())) {
    EXPECT_EQ(e.path().extension(), ".bin");
    // Beside the buckets: the token dictionary, its word positions and word pairs, the
    // adjacent words, the spatial index and the attribute lists, always written.
    const auto name = e.path().filename();
    if (name != "core-search-token-dictionary.bin" && name != "core-search-spatial-index.bin" &&
        name != "core-search-word-positions.bin" && name != "core-search-adjacent-words.bin" &&
        name != "core-search-word-pairs.bin" && name != "core-search-attribute-lists.bin") {
      ++files;
    }
  }
  // Exactly 256 lexical bucket files are counted once the six fixed files are set aside.
  EXPECT_EQ(files, 256u);
  EXPECT_TRUE(fs::exists(buckets() / "core-search-token-dictionary.bin"));
  EXPECT_TRUE(fs::exists(buckets() / "core-search-word-positions.bin"));
  EXPECT_TRUE(fs::exists(buckets() / "core-search-adjacent-words.bin"));
  EXPECT_TRUE(fs::exists(buckets() / "core-search-word-pairs.bin"));
  EXPECT_TRUE(fs::exists(buckets() / "core-search-spatial-index.bin"));
  EXPECT_TRUE(fs::exists(buckets() / "core-search-attribute-lists.bin"));
  const Postings expected = expected_postings(docs);
  for (const auto& [token, postings] : expected) {
    auto got = search::read_token_postings(buckets().string(), token);
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(*got, postings) << token;
  }
}

TEST_F(IndexBuilderTest, EmptyInputGivesAnEmptyIndex) {
  auto summary = build("", false);
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(summary->documents, 0u);
  EXPECT_EQ(read_file(out() / "core-search-docs.bin"), "");
  // Even with no documents, an empty docs file and the last bucket, b255, are written.
  EXPECT_TRUE(fs::exists(buckets() / "core-search-lexical-b255.bin"));
}

TEST_F(IndexBuilderTest, AMalformedLineStopsTheBuildAndLeavesTheOldIndex) {
  ASSERT_TRUE(build(to_jsonl(fixture_docs(10)), false));
  const std::string manifest = read_file(out() / "core-search-manifest.json");

  std::string bad = to_jsonl(fixture_docs(0));
  bad += "{\"id\": 1, \"lat\": 2, \"lon\": 3}\n";
  // With the postings in memory, and with a run cut after every document before the
  // error: the runs go with the rest.
  for (const uint64_t budget : {uint64_t{4} << 30, uint64_t{1}}) {
    // Each failing build runs on top of the index from the first build. Afterwards that index's
    // manifest must be unchanged, and no .idx file from the failed build with index files may
    // remain.
    auto r = build(bad, true, budget);
    ASSERT_FALSE(r);
    // Seven documents and one blank line come first.
    EXPECT_EQ(r.error().message(), "line 9: missing field `text`");
    EXPECT_EQ(read_file(out() / "core-search-manifest.json"), manifest);
    EXPECT_FALSE(fs::exists(buckets() / "core-search-lexical-b000.idx"));
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(IndexBuilderTest, ReplacesAnIndexButNoOtherDirectory) {
  ASSERT_TRUE(build(to_jsonl(fixture_docs(10)), false));
  auto second = build(to_jsonl(fixture_docs(20)), true);
  ASSERT_TRUE(second) << second.error().message();
  auto manifest = load_core_search_manifest((out() / "core-search-manifest.json").string());
  ASSERT_TRUE(manifest);
  // doc_count is 27, the seven hand-written documents plus twenty generated; the .idx file shows
  // that with_index_files took effect.
  EXPECT_EQ(manifest->doc_count, fixture_docs(20).size());
  EXPECT_TRUE(fs::exists(buckets() / "core-search-lexical-b000.idx"));
  EXPECT_TRUE(leftovers().empty());

  fs::remove_all(out());
  fs::create_directories(out());
  write_file(out() / "notes.txt", "keep me");
  // A non-empty output directory without a manifest is not taken for an index, so the build stops
  // before touching it and notes.txt survives.
  auto refused = build(to_jsonl(fixture_docs(1)), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "refusing to replace " + out().string() +
                ": a non-empty directory without core-search-manifest.json");
  EXPECT_EQ(read_file(out() / "notes.txt"), "keep me");
  EXPECT_TRUE(leftovers().empty());
}

// Every file of an index directory but the manifest (which holds the build time), by
// relative path.
std::map<std::string, std::string> index_files(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file() || e.path().filename() == "core-search-manifest.json") continue;
    files[fs::relative(e.path(), root).string()] = read_file(e.path());
  }
  return files;
}

TEST_F(IndexBuilderTest, PostingsMergedFromRunsOnDiskGiveTheBytesOfOneBuildInMemory) {
  // Budgets of one posting (a run per document, empty documents between them, and runs
  // merged in several levels), of a few documents, and of about a third of the postings.
  const std::string jsonl = to_jsonl(fixture_docs(3000));
  for (const bool with_index_files : {false, true}) {
    // The reference build under dir_/memory keeps every posting in memory, and its word-positions
    // file must exist so that the comparison covers it.
    ASSERT_TRUE(build(jsonl, with_index_files, 4ull << 30, "memory"));
    const auto expected = index_files(dir_ / "memory");
    ASSERT_TRUE(expected.contains("core-search-lexical-buckets/core-search-word-positions.bin"));
    for (const uint64_t budget : {1, 12 * 40, 12 * 10000}) {
      auto summary = build(jsonl, with_index_files, budget);
      ASSERT_TRUE(summary) << summary.error().message();
      const auto got = index_files(out());
      ASSERT_EQ(got.size(), expected.size()) << budget;
      for (const auto& [name, bytes] : expected) {
        // Comparing with == keeps a failure message down to the file name and budget instead of
        // printing both files' bytes.
        EXPECT_TRUE(got.at(name) == bytes) << name << " differs with a budget of " << budget;
      }
      // The index is removed after each budget so that the next build writes into an absent path.
      fs::remove_all(out());
    }
    fs::remove_all(dir_ / "memory");
  }
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(IndexBuilderTest, MissingInputIsAnError) {
  // The memory budget is left out of the options here.
  IndexOptions options{(dir_ / "absent.jsonl").string(), out().string(), false, "x"};
  Progress quiet(false);
  auto r = build_index(options, quiet);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "open " + (dir_ / "absent.jsonl").string());
  // The open fails before anything is created, so neither the output directory nor a temporary
  // entry exists afterwards.
  EXPECT_FALSE(fs::exists(out()));
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace mirta::index
