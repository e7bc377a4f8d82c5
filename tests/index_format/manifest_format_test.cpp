// The core search manifest as mirta-index writes it, read back by the manifest loader
// and turned into the service's runtime paths.
#include "index_format/manifest_format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "../index/index_fixture.h"
#include "core_search/tokens.h"
#include "data/core_search_manifest.h"
#include "data/core_search_runtime.h"
#include "index_builder.h"
#include "index_format/lexical_bucket_format.h"
#include "manifest_writer.h"

namespace mirta::index_format {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

using ManifestRoundTrip = index::ScratchDirTest;

// A time point a whole number of seconds after the system clock's epoch.
system_clock::time_point at_unix_seconds(int64_t seconds) {
  return system_clock::time_point(std::chrono::seconds(seconds));
}

// Each case is written with `manifest_json` and loaded back. The fixed fields must equal the
// format constants, and the label, counts and time must equal the case's values.
TEST_F(ManifestRoundTrip, EveryFieldReadsBackAsWritten) {
  const struct {
    std::string label;
    uint64_t doc_count;
    uint64_t token_count;
    system_clock::time_point created_at;
  } cases[] = {
      {"fixture", 3, 7, at_unix_seconds(1709251199)},  // 2024-02-29T23:59:59Z
      {"", 0, 0, at_unix_seconds(0)},
      // Characters JSON must escape, and ones it must not.
      {"a\"b\\c/d\te\nf\x01g\x1f", ~uint64_t{0}, 1,
       at_unix_seconds(2147483648)},  // past 32-bit time
      {"Z\xC3\xBCrich \xE6\x97\xA5\xE6\x9C\xAC \x7F", 1, ~uint64_t{0}, at_unix_seconds(946684800)},
  };
  // The one path is overwritten for each case, so each load sees only the manifest of that case.
  const fs::path path = dir_ / kManifestFileName;
  for (const auto& c : cases) {
    index::write_file(path,
                      index::manifest_json({c.label, c.doc_count, c.token_count, c.created_at}));
    auto m = load_core_search_manifest(path.string());
    // On failure the message also prints the file as written, so bad escaping can be seen.
    ASSERT_TRUE(m) << m.error().message() << "\n" << index::read_file(path);
    EXPECT_EQ(m->schema_version, kManifestSchemaVersion);
    EXPECT_EQ(m->created_at, c.created_at);
    EXPECT_EQ(m->source_label, c.label);
    EXPECT_EQ(m->target_db, kManifestTargetDb);
    EXPECT_FALSE(m->routing_manifest);
    EXPECT_EQ(m->docs_file, kDocsFileName);
    EXPECT_EQ(m->text_file, kTextFileName);
    // `lexical_file` names the bucket directory, the same as `lexical_bucket_dir`.
    EXPECT_EQ(m->lexical_file, kLexicalBucketDirName);
    EXPECT_EQ(m->lexical_bucket_dir, kLexicalBucketDirName);
    EXPECT_EQ(m->lexical_bucket_file_pattern, lexical_bucket_file_pattern());
    EXPECT_EQ(m->lexical_bucket_index_file_pattern, lexical_bucket_index_file_pattern());
    EXPECT_EQ(m->lexical_bucket_format, kLexicalBucketFormat);
    EXPECT_EQ(m->lexical_bucket_index_format, kLexicalBucketIndexFormat);
    EXPECT_EQ(m->docs_format, kDocsFormat);
    EXPECT_EQ(m->lexical_bucket_count, kLexicalBucketCount);
    EXPECT_EQ(m->doc_count, c.doc_count);
    EXPECT_EQ(m->token_count, c.token_count);

    // The runtime paths are the manifest's file names joined to the directory the manifest is in,
    // here `dir_`.
    auto runtime = load_from_manifest(path.string(), std::make_shared<IndexFileCache>());
    ASSERT_TRUE(runtime) << runtime.error().message();
    EXPECT_EQ(runtime->docs_path, (dir_ / kDocsFileName).string());
    EXPECT_EQ(runtime->text_path, (dir_ / kTextFileName).string());
    EXPECT_EQ(runtime->lexical_bucket_dir, (dir_ / kLexicalBucketDirName).string());
  }
}

// The manifest of wide docs records: a service that reads only `text_file` finds none
// and refuses it; this one reads the wide record from the wide docs file.
TEST_F(ManifestRoundTrip, WideRecordsNameTheirTextFileApart) {
  const fs::path path = dir_ / kManifestFileName;
  // The fifth field, `kWideDocs`, chooses the wide record layout.
  index::write_file(path,
                    index::manifest_json({"x", 5, 6, at_unix_seconds(1700000000), kWideDocs}));
  auto m = load_core_search_manifest(path.string());
  ASSERT_TRUE(m) << m.error().message() << "\n" << index::read_file(path);
  // The schema version and docs format both change with the layout, as well as the docs file name.
  EXPECT_EQ(m->schema_version, kWideManifestSchemaVersion);
  EXPECT_EQ(m->docs_format, kWideDocsFormat);
  EXPECT_EQ(m->docs_file, kWideDocsFileName);
  EXPECT_FALSE(m->text_file);
  EXPECT_EQ(m->wide_text_file, kTextFileName);
  EXPECT_EQ(m->doc_count, 5u);

  auto runtime = load_from_manifest(path.string(), std::make_shared<IndexFileCache>());
  ASSERT_TRUE(runtime) << runtime.error().message();
  EXPECT_EQ(runtime->docs_layout, kWideDocs);
  EXPECT_EQ(runtime->docs_path, (dir_ / kWideDocsFileName).string());
  // The text file keeps its usual name; only the docs file differs from the narrow layout.
  EXPECT_EQ(runtime->text_path, (dir_ / kTextFileName).string());
}

// The time is written to the second.
TEST_F(ManifestRoundTrip, CreatedAtDropsFractionsOfASecond) {
  const fs::path path = dir_ / kManifestFileName;
  // 999 ms is just short of the next second. Dropping the fraction gives 1700000000, where
  // rounding would have given 1700000001.
  const auto written = at_unix_seconds(1700000000) + std::chrono::milliseconds(999);
  index::write_file(path, index::manifest_json({"x", 0, 0, written}));
  auto m = load_core_search_manifest(path.string());
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->created_at, at_unix_seconds(1700000000));
}

// A whole build: the names the service expects and counts that match the documents.
TEST_F(ManifestRoundTrip, ABuildDescribesItselfTruthfully) {
  const auto docs = index::fixture_docs(50);
  index::write_file(dir_ / "docs.jsonl", index::to_jsonl(docs));
  index::Progress quiet(false);
  // `created_at` is written to the second, so the lower bound below is `before` floored to a
  // second. A build that starts at x.5 s may record x.
  const auto before = system_clock::now();
  auto summary = index::build_index(
      {(dir_ / "docs.jsonl").string(), (dir_ / "index").string(), false, "fixture"}, quiet);
  ASSERT_TRUE(summary) << summary.error().message();
  // The names are spelled out here rather than taken from the constants, so a changed constant
  // fails this test even when the round trip still agrees.
  auto m = load_core_search_manifest((dir_ / "index" / "core-search-manifest.json").string());
  ASSERT_TRUE(m) << m.error().message();
  // The set counts each token once, however many documents hold it.
  std::set<std::string> tokens;
  for (const auto& d : docs) {
    for (auto& t : core_search::query_tokens_for_and(d.text)) tokens.insert(std::move(t));
  }
  EXPECT_EQ(m->schema_version, 1u);
  EXPECT_EQ(m->source_label, "fixture");
  EXPECT_EQ(m->doc_count, docs.size());
  EXPECT_EQ(m->token_count, tokens.size());
  // The bucket count must match the 256 buckets that the low byte of the hash can select.
  EXPECT_EQ(m->lexical_bucket_count, 256);
  EXPECT_EQ(m->docs_file, "core-search-docs.bin");
  EXPECT_EQ(m->text_file, "core-search-text.bin");
  EXPECT_EQ(m->lexical_bucket_dir, "core-search-lexical-buckets");
  EXPECT_EQ(m->lexical_bucket_file_pattern, "core-search-lexical-b{bucket:03}.bin");
  EXPECT_EQ(m->lexical_bucket_index_file_pattern, "core-search-lexical-b{bucket:03}.idx");
  EXPECT_GE(m->created_at, std::chrono::floor<std::chrono::seconds>(before));
  // The upper bound is read after the load, so any time the build could have recorded passes.
  EXPECT_LE(m->created_at, system_clock::now());
}

}  // namespace
}  // namespace mirta::index_format
