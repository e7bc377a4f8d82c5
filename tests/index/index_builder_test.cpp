#include "index_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "core_search/tokens.h"
#include "data/core_search_manifest.h"
#include "data/core_search_runtime.h"
#include "index_fixture.h"
#include "search/lexical_bucket.h"

namespace mirta::index {
namespace {

namespace fs = std::filesystem;
using Postings = std::map<std::string, std::vector<uint32_t>>;

Postings expected_postings(const std::vector<FixtureDoc>& docs) {
  Postings out;
  for (uint32_t n = 0; n < docs.size(); ++n) {
    for (const std::string& t : core_search::query_tokens_for_and(docs[n].text)) out[t].push_back(n);
  }
  return out;
}

template <class T>
T load_le(const std::string& bytes, size_t at) {
  T v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(static_cast<uint8_t>(bytes.at(at + i))) << (8 * i));
  return v;
}

uint32_t fnv1a(std::string_view s) {
  uint32_t h = 2166136261u;
  for (char c : s) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  return h;
}

struct BucketEntry {
  std::string key;
  uint64_t offset;
};

// Reads a whole bucket file, checking its layout; adds its entries to `all`.
std::vector<BucketEntry> scan_bucket(const fs::path& bin, unsigned bucket, Postings& all) {
  const std::string bytes = read_file(bin);
  std::vector<BucketEntry> entries;
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t start = at;
    const auto len = load_le<uint16_t>(bytes, at);
    std::string key = bytes.substr(at + 2, len);
    EXPECT_EQ(fnv1a(key) & 0xFF, bucket) << key;
    const auto count = load_le<uint32_t>(bytes, at + 2 + len);
    at += 6 + len;
    std::vector<uint32_t> docs;
    for (uint32_t i = 0; i < count; ++i, at += 4) docs.push_back(load_le<uint32_t>(bytes, at));
    EXPECT_TRUE(std::is_sorted(docs.begin(), docs.end()) &&
                std::adjacent_find(docs.begin(), docs.end()) == docs.end()) << key;
    EXPECT_TRUE(all.emplace(key, std::move(docs)).second) << "key stored twice: " << key;
    entries.push_back({std::move(key), start});
  }
  EXPECT_EQ(at, bytes.size());
  return entries;
}

std::vector<BucketEntry> scan_index(const fs::path& idx) {
  const std::string bytes = read_file(idx);
  std::vector<BucketEntry> entries;
  for (size_t at = 0; at < bytes.size();) {
    const auto len = load_le<uint16_t>(bytes, at);
    entries.push_back({bytes.substr(at + 2, len), load_le<uint64_t>(bytes, at + 2 + len)});
    at += 10 + len;
  }
  return entries;
}

bool operator==(const BucketEntry& a, const BucketEntry& b) { return a.key == b.key && a.offset == b.offset; }

class IndexBuilderTest : public ScratchDirTest {
 protected:
  Result<IndexSummary> build(const std::string& jsonl, bool with_index_files) {
    write_file(dir_ / "docs.jsonl", jsonl);
    IndexOptions options{(dir_ / "docs.jsonl").string(), out().string(), with_index_files, "fixture"};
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

TEST_F(IndexBuilderTest, EveryTokenReadsBackWithTheDocumentsThatHoldIt) {
  const auto docs = fixture_docs(3000);
  auto summary = build(to_jsonl(docs), true);
  ASSERT_TRUE(summary) << summary.error().message();
  const Postings expected = expected_postings(docs);
  EXPECT_EQ(summary->documents, docs.size());
  EXPECT_EQ(summary->tokens, expected.size());

  Postings stored;
  for (unsigned b = 0; b < 256; ++b) {
    char name[40];
    std::snprintf(name, sizeof name, "core-search-lexical-b%03u", b);
    const auto entries = scan_bucket(buckets() / (std::string(name) + ".bin"), b, stored);
    EXPECT_EQ(scan_index(buckets() / (std::string(name) + ".idx")), entries) << name;
  }
  EXPECT_EQ(stored, expected);

  // The service's own lookup agrees for every token.
  auto runtime = load_from_manifest((out() / "core-search-manifest.json").string(), std::make_shared<IndexFileCache>());
  ASSERT_TRUE(runtime) << runtime.error().message();
  for (const auto& [token, postings] : expected) {
    auto got = search::read_token_postings(runtime->lexical_bucket_dir, token);
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(*got, postings) << token;
  }
}

TEST_F(IndexBuilderTest, DocsAndTextFilesHoldEveryDocumentInInputOrder) {
  const auto docs = fixture_docs(500);
  ASSERT_TRUE(build(to_jsonl(docs), false));
  const std::string records = read_file(out() / "core-search-docs.bin");
  const std::string text = read_file(out() / "core-search-text.bin");
  ASSERT_EQ(records.size(), 28 * docs.size());
  for (size_t n = 0; n < docs.size(); ++n) {
    const FixtureDoc& d = docs[n];
    const size_t at = 28 * n;
    EXPECT_EQ(load_le<uint64_t>(records, at), d.id);
    float lat, lon;
    const uint32_t lat_bits = load_le<uint32_t>(records, at + 8), lon_bits = load_le<uint32_t>(records, at + 12);
    std::memcpy(&lat, &lat_bits, 4);
    std::memcpy(&lon, &lon_bits, 4);
    EXPECT_EQ(lat, d.lat);
    EXPECT_EQ(lon, d.lon);
    EXPECT_EQ(load_le<uint8_t>(records, at + 16), d.attr1 < 0 ? 0 : d.attr1);
    EXPECT_EQ(load_le<uint8_t>(records, at + 17), d.attr2 < 0 ? 0 : d.attr2);
    EXPECT_EQ(load_le<uint16_t>(records, at + 18), d.attr3 < 0 ? 65535 : d.attr3);
    const auto offset = load_le<uint32_t>(records, at + 20);
    const auto length = load_le<uint32_t>(records, at + 24);
    EXPECT_EQ(text.substr(offset, length), d.text) << n;
  }
}

TEST_F(IndexBuilderTest, ManifestLoadsWithTruthfulCounts) {
  const auto docs = fixture_docs(50);
  auto summary = build(to_jsonl(docs), false);
  ASSERT_TRUE(summary);
  auto manifest = load_core_search_manifest((out() / "core-search-manifest.json").string());
  ASSERT_TRUE(manifest) << manifest.error().message();
  EXPECT_EQ(manifest->schema_version, 1u);
  EXPECT_EQ(manifest->source_label, "fixture");
  EXPECT_EQ(manifest->doc_count, docs.size());
  EXPECT_EQ(manifest->token_count, expected_postings(docs).size());
  EXPECT_EQ(manifest->lexical_bucket_count, 256);
  EXPECT_EQ(manifest->docs_file, "core-search-docs.bin");
  EXPECT_EQ(manifest->text_file, "core-search-text.bin");
  EXPECT_EQ(manifest->lexical_bucket_dir, "core-search-lexical-buckets");
  EXPECT_EQ(manifest->lexical_bucket_file_pattern, "core-search-lexical-b{bucket:03}.bin");
  EXPECT_FALSE(manifest->routing_manifest);
  const auto age = std::chrono::system_clock::now() - manifest->created_at;
  EXPECT_GE(age, std::chrono::seconds(-1));
  EXPECT_LT(age, std::chrono::minutes(5));
}

TEST_F(IndexBuilderTest, WithoutIndexFilesTheServiceDerivesThem) {
  const auto docs = fixture_docs(200);
  ASSERT_TRUE(build(to_jsonl(docs), false));
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(buckets())) {
    EXPECT_EQ(e.path().extension(), ".bin");
    // Beside the buckets: the token dictionary, always written.
    if (e.path().filename() != "core-search-token-dictionary.bin") ++files;
  }
  EXPECT_EQ(files, 256u);
  EXPECT_TRUE(fs::exists(buckets() / "core-search-token-dictionary.bin"));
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
  EXPECT_TRUE(fs::exists(buckets() / "core-search-lexical-b255.bin"));
}

TEST_F(IndexBuilderTest, AMalformedLineStopsTheBuildAndLeavesTheOldIndex) {
  ASSERT_TRUE(build(to_jsonl(fixture_docs(10)), false));
  const std::string manifest = read_file(out() / "core-search-manifest.json");

  std::string bad = to_jsonl(fixture_docs(0));
  bad += "{\"id\": 1, \"lat\": 2, \"lon\": 3}\n";
  auto r = build(bad, true);
  ASSERT_FALSE(r);
  // Seven documents and one blank line come first.
  EXPECT_EQ(r.error().message(), "line 9: missing field `text`");
  EXPECT_EQ(read_file(out() / "core-search-manifest.json"), manifest);
  EXPECT_FALSE(fs::exists(buckets() / "core-search-lexical-b000.idx"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(IndexBuilderTest, ReplacesAnIndexButNoOtherDirectory) {
  ASSERT_TRUE(build(to_jsonl(fixture_docs(10)), false));
  auto second = build(to_jsonl(fixture_docs(20)), true);
  ASSERT_TRUE(second) << second.error().message();
  auto manifest = load_core_search_manifest((out() / "core-search-manifest.json").string());
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->doc_count, fixture_docs(20).size());
  EXPECT_TRUE(fs::exists(buckets() / "core-search-lexical-b000.idx"));
  EXPECT_TRUE(leftovers().empty());

  fs::remove_all(out());
  fs::create_directories(out());
  write_file(out() / "notes.txt", "keep me");
  auto refused = build(to_jsonl(fixture_docs(1)), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "refusing to replace " + out().string() +
                                           ": a non-empty directory without core-search-manifest.json");
  EXPECT_EQ(read_file(out() / "notes.txt"), "keep me");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(IndexBuilderTest, MissingInputIsAnError) {
  IndexOptions options{(dir_ / "absent.jsonl").string(), out().string(), false, "x"};
  Progress quiet(false);
  auto r = build_index(options, quiet);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "open " + (dir_ / "absent.jsonl").string());
  EXPECT_FALSE(fs::exists(out()));
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace mirta::index
