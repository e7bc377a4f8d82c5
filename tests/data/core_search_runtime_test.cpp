/*
 * Tests manifest path handling and load_from_manifest. manifest_base_dir takes the directory of
 * the manifest path. join_manifest_path resolves each file value against that directory without
 * normalizing it. load_from_manifest parses the manifest, resolves its paths, chooses the docs
 * record layout from docs_format, and requires the text-file key that belongs to that layout.
 * Layout errors form a single-message chain. Errors from the manifest loader itself are wrapped in
 * one "load search manifest" context.
 */
#include "data/core_search_runtime.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "data/manifest_paths.h"
#include "temp_dir.h"

namespace mirta {
namespace {

TEST(ManifestPaths, BaseDirIsThePathWithoutItsLastComponent) {
  // The last component is dropped after trailing slashes are ignored. Doubled slashes and inner
  // "." components collapse, while ".." is kept. A bare name gives an empty base, and a path at
  // the root gives "/".
  const std::pair<std::string, std::string> cases[] = {
      {"dir/manifest.json", "dir"}, {"manifest.json", ""},
      {"/manifest.json", "/"},      {"/a/b/m.json", "/a/b"},
      {"a//m.json", "a"},           {"./m.json", "."},
      {"a/./m.json", "a"},          {"a/../m.json", "a/.."},
      {"/./m.json", "/"},           {"//m.json", "/"},
      {"a/m.json/", "a"},           {"../m.json", ".."},
  };
  for (const auto& [path, base] : cases) EXPECT_EQ(manifest_base_dir(path), base) << path;
}

TEST(ManifestPaths, JoiningKeepsValuesAsWritten) {
  // Absolute values replace the base, and an empty base leaves the value unchanged. Nothing else
  // is normalized, and bytes that are not UTF-8 pass through. An empty value still gains a
  // separator, giving "dir/".
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"dir", "docs.bin", "dir/docs.bin"},
      {"dir", "/abs/docs.bin", "/abs/docs.bin"},
      {"", "docs.bin", "docs.bin"},
      {"", "/abs", "/abs"},
      {"/", "docs.bin", "/docs.bin"},
      {"dir/", "docs.bin", "dir/docs.bin"},
      {"dir", "../x/./docs.bin", "dir/../x/./docs.bin"},
      {"dir", "", "dir/"},
      {"d\xFF", "b\xFE", "d\xFF/b\xFE"},
  };
  for (const auto& [base, value, joined] : cases)
    EXPECT_EQ(join_manifest_path(base, value), joined);
}

// Every required key with zero counts; extra is pasted before the closing brace, so it must begin
// with a comma.
std::string manifest(const std::string& extra) {
  return R"({"schema_version":1,"created_at":"2026-01-01T00:00:00Z","source_label":"s","target_db":"t",)"
         R"("docs_file":"docs.bin","lexical_file":"l","doc_count":0,"token_count":0)" +
         extra + "}";
}

TEST(CoreSearchRuntime, PathsResolveAgainstTheManifestDirectory) {
  testing::TempDir dir;
  auto rt = load_from_manifest(dir.write("m.json", manifest(R"(,"text_file":"text.bin")")),
                               std::make_shared<IndexFileCache>());
  ASSERT_TRUE(rt.ok()) << rt.error().message();
  EXPECT_EQ(rt->docs_path, dir.path() + "/docs.bin");
  EXPECT_EQ(rt->text_path, dir.path() + "/text.bin");
  // Without lexical_bucket_dir, buckets default to core-search-lexical-buckets beside the
  // manifest.
  EXPECT_EQ(rt->lexical_bucket_dir, dir.path() + "/core-search-lexical-buckets");

  rt = load_from_manifest(
      dir.write(
          "abs.json",
          manifest(R"(,"text_file":"/t/text.bin","lexical_bucket_dir":"../b","docs_file2":1)")),
      std::make_shared<IndexFileCache>());
  ASSERT_TRUE(rt.ok()) << rt.error().message();
  EXPECT_EQ(rt->text_path, "/t/text.bin");
  // A relative value containing ".." is joined as written rather than resolved, and the unknown
  // docs_file2 key is ignored.
  EXPECT_EQ(rt->lexical_bucket_dir, dir.path() + "/../b");

  rt = load_from_manifest(
      dir.write("null.json", manifest(R"(,"text_file":"t","lexical_bucket_dir":null)")),
      std::make_shared<IndexFileCache>());
  ASSERT_TRUE(rt.ok()) << rt.error().message();
  // An explicit null falls back to the same default as an absent key.
  EXPECT_EQ(rt->lexical_bucket_dir, dir.path() + "/core-search-lexical-buckets");
}

TEST(CoreSearchRuntime, MissingTextFileStandsAlone) {
  testing::TempDir dir;
  for (const std::string extra : {"", R"(,"text_file":null)"}) {
    auto rt = load_from_manifest(dir.write("m.json", manifest(extra)),
                                 std::make_shared<IndexFileCache>());
    ASSERT_FALSE(rt.ok());
    // This check happens after parsing, so its chain is the one message with no load context.
    EXPECT_EQ(rt.error().chain(), std::vector<std::string>{"search manifest missing text_file"});
  }
}

// The docs record a manifest names, and where the text file of each is named: the wide
// record's manifest must leave `text_file` to services that know only the narrow one.
TEST(CoreSearchRuntime, DocsFormatChoosesTheRecordAndItsTextFile) {
  // Each case lists the extra keys, the layout expected (or nullopt for a refusal), and either the
  // text file name or the error text.
  const struct {
    std::string extra;
    std::optional<index_format::SearchDocLayout> layout;  // nullopt: refused with `error`
    // The file name joined to the manifest directory when loading succeeds, or the whole error
    // chain when it is refused.
    std::string text_or_error;
  } cases[] = {
      {R"(,"text_file":"t.bin")", index_format::kNarrowDocs, "t.bin"},
      {R"(,"text_file":"t.bin","docs_format":null)", index_format::kNarrowDocs, "t.bin"},
      {R"(,"text_file":"t.bin","docs_format":"search-doc-28-le")", index_format::kNarrowDocs,
       "t.bin"},
      // The narrow record ignores the wide record's key.
      {R"(,"text_file":"t.bin","wide_text_file":"w.bin")", index_format::kNarrowDocs, "t.bin"},
      {R"(,"docs_format":"search-doc-32-le","wide_text_file":"w.bin")", index_format::kWideDocs,
       "w.bin"},
      {R"(,"docs_format":"search-doc-32-le","text_file":null,"wide_text_file":"w.bin")",
       index_format::kWideDocs, "w.bin"},
      {R"(,"docs_format":"search-doc-32-le","text_file":"t.bin","wide_text_file":"w.bin")",
       std::nullopt, "search manifest of docs_format search-doc-32-le must not name a text_file"},
      {R"(,"docs_format":"search-doc-32-le")", std::nullopt,
       "search manifest missing wide_text_file"},
      {R"(,"docs_format":"search-doc-32-le","wide_text_file":null)", std::nullopt,
       "search manifest missing wide_text_file"},
      {R"(,"text_file":"t.bin","docs_format":"search-doc-32-be")", std::nullopt,
       "search manifest names an unknown docs_format: search-doc-32-be"},
      {R"(,"text_file":"t.bin","docs_format":"")", std::nullopt,
       "search manifest names an unknown docs_format: "},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    auto rt = load_from_manifest(dir.write("m.json", manifest(c.extra)),
                                 std::make_shared<IndexFileCache>());
    if (!c.layout) {
      ASSERT_FALSE(rt.ok()) << c.extra;
      EXPECT_EQ(rt.error().chain(), std::vector<std::string>{c.text_or_error}) << c.extra;
      continue;
    }
    ASSERT_TRUE(rt.ok()) << c.extra << ": " << rt.error().message();
    EXPECT_EQ(rt->docs_layout, *c.layout) << c.extra;
    EXPECT_EQ(rt->text_path, dir.path() + "/" + c.text_or_error) << c.extra;
    // The view opened from the runtime reports the same layout, so the choice carries through to
    // reading.
    EXPECT_EQ(open_index_view(*rt).docs_layout(), *c.layout) << c.extra;
  }
}

// The array form has no place for `wide_text_file`: a wide record cannot be named there.
TEST(CoreSearchRuntime, TheArrayFormKeepsSeventeenPlaces) {
  testing::TempDir dir;
  // The first six places are schema version, time, label, target database, routing manifest and
  // docs file.
  const std::string head = R"([1,"2026-01-01T00:00:00Z","s","t",null,"d.bin",)";
  // docs_format sits in the fourteenth place, so the wide layout is selected, but no place holds
  // wide_text_file.
  auto rt = load_from_manifest(
      dir.write("a.json",
                head + R"(null,"l",null,null,null,null,null,"search-doc-32-le",null,0,0])"),
      std::make_shared<IndexFileCache>());
  ASSERT_FALSE(rt.ok());
  EXPECT_EQ(rt.error().chain(), std::vector<std::string>{"search manifest missing wide_text_file"});
  rt = load_from_manifest(
      dir.write("b.json",
                head + R"(null,"l",null,null,null,null,null,"search-doc-32-le",null,0,0,"w"])"),
      std::make_shared<IndexFileCache>());
  ASSERT_FALSE(rt.ok());
  // An eighteenth value is trailing input to the reader, not a wide text file.
  EXPECT_NE(rt.error().chain().back().find("trailing characters"), std::string::npos);
}

TEST(CoreSearchRuntime, ManifestErrorsGainOneContext) {
  testing::TempDir dir;
  const std::string missing = dir.path() + "/none.json";
  auto rt = load_from_manifest(missing, std::make_shared<IndexFileCache>());
  ASSERT_FALSE(rt.ok());
  EXPECT_EQ(rt.error().chain(),
            (std::vector<std::string>{"load search manifest " + missing,
                                      "Failed to read core search manifest: " + missing,
                                      "No such file or directory (os error 2)"}));
  // The first 20 bytes end with the comma after schema_version's value, so input runs out at
  // column 20 where the next key should begin.
  const std::string broken = dir.write("broken.json", manifest("").substr(0, 20));
  rt = load_from_manifest(broken, std::make_shared<IndexFileCache>());
  ASSERT_FALSE(rt.ok());
  EXPECT_EQ(rt.error().chain(),
            (std::vector<std::string>{"load search manifest " + broken,
                                      "Failed to parse core search manifest: " + broken,
                                      "EOF while parsing a value at line 1 column 20"}));
}

}  // namespace
}  // namespace mirta
