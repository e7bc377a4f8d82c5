/*
 * Tests the parser and the file loader for the core search manifest. A manifest is either a JSON
 * object keyed by field name or a JSON array of seventeen values in field order. Helpers build
 * object text from key and value pairs: with() replaces or appends a key, and without() drops one.
 * error_of() turns a parse into "ok" or the reader's message. The tables check message text with
 * the position removed, while other tests check positions, which count lines and bytes. Load
 * errors form a chain of a read or parse context naming the path, followed by the cause.
 */
#include "data/core_search_manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "temp_dir.h"

namespace mirta {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The eight required keys, in the order an index build writes them.
const Pairs kRequired = {
    {"schema_version", "1"},
    {"created_at", R"("2026-01-01T00:00:00Z")"},
    {"source_label", R"("osm")"},
    {"target_db", R"("core")"},
    {"docs_file", R"("docs.bin")"},
    {"lexical_file", R"("lexical.bin")"},
    {"doc_count", "3"},
    {"token_count", "4"},
};

// Writes the pairs in order with no spaces. Values are pasted verbatim, so the caller supplies the
// JSON quoting.
std::string object(const Pairs& pairs) {
  std::string out = "{";
  for (const auto& [key, value] : pairs)
    out += (out.size() > 1 ? "," : "") + ("\"" + key + "\":" + value);
  return out + "}";
}

// Replaces the first pair with this key in place, keeping its position, or appends a new pair if
// the key is absent.
Pairs with(Pairs pairs, const std::string& key, const std::string& value) {
  for (auto& pair : pairs) {
    if (pair.first == key) {
      pair.second = value;
      return pairs;
    }
  }
  pairs.emplace_back(key, value);
  return pairs;
}

// Removes every pair with this key.
Pairs without(Pairs pairs, const std::string& key) {
  std::erase_if(pairs, [&](const auto& pair) { return pair.first == key; });
  return pairs;
}

std::string error_of(const std::string& json) {
  auto parsed = parse_core_search_manifest(json);
  return parsed.ok() ? "ok" : parsed.error().message();
}

// Reader messages end with a position; the tables here check the text before it.
std::string without_position(const std::string& message) {
  // If the message has no position, find returns npos and the whole message is kept.
  return message.substr(0, message.find(" at line "));
}

TEST(CoreSearchManifest, RequiredKeysAloneLoadWithNoOptionalValues) {
  auto m = parse_core_search_manifest(object(kRequired));
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->schema_version, 1u);
  // 1767225600 seconds is 20454 days of 86400 seconds, which is 56 years of 365 days plus 14 leap
  // days since 1970, so midnight UTC on the first day of 2026.
  EXPECT_EQ(m->created_at.time_since_epoch(), std::chrono::seconds(1767225600));
  EXPECT_EQ(m->source_label, "osm");
  EXPECT_EQ(m->docs_file, "docs.bin");
  EXPECT_EQ(m->doc_count, 3u);
  EXPECT_EQ(m->token_count, 4u);
  // Every optional text field left out of the object reads back as nullopt, not as an empty
  // string.
  for (const auto* text :
       {&m->routing_manifest, &m->text_file, &m->lexical_bucket_dir,
        &m->lexical_bucket_file_pattern, &m->lexical_bucket_index_file_pattern,
        &m->lexical_bucket_format, &m->lexical_bucket_index_format, &m->docs_format}) {
    EXPECT_EQ(*text, std::nullopt);
  }
  EXPECT_EQ(m->lexical_bucket_count, std::nullopt);
}

// Fills every place with a limit or an edge case: the largest u32, u16 and u64 values, an empty
// label, and a null routing manifest. The time is given with a +01:00 offset, so it names the same
// instant as midnight UTC.
TEST(CoreSearchManifest, ArrayOfSeventeenEqualsTheObject) {
  const std::string array =
      R"([4294967295, "2026-01-01 01:00:00+01:00", "", "core", null, "d", "t", "l",
      "b", "p", "ip", "fmt", "ifmt", "dfmt", 65535, 18446744073709551615, 0])";
  auto a = parse_core_search_manifest(array);
  ASSERT_TRUE(a.ok()) << a.error().message();
  Pairs pairs = {{"schema_version", "4294967295"},
                 {"created_at", R"("2026-01-01 01:00:00+01:00")"},
                 {"source_label", R"("")"},
                 {"target_db", R"("core")"},
                 {"routing_manifest", "null"},
                 {"docs_file", R"("d")"},
                 {"text_file", R"("t")"},
                 {"lexical_file", R"("l")"},
                 {"lexical_bucket_dir", R"("b")"},
                 {"lexical_bucket_file_pattern", R"("p")"},
                 {"lexical_bucket_index_file_pattern", R"("ip")"},
                 {"lexical_bucket_format", R"("fmt")"},
                 {"lexical_bucket_index_format", R"("ifmt")"},
                 {"docs_format", R"("dfmt")"},
                 {"lexical_bucket_count", "65535"},
                 {"doc_count", "18446744073709551615"},
                 {"token_count", "0"}};
  auto o = parse_core_search_manifest(object(pairs));
  ASSERT_TRUE(o.ok()) << o.error().message();
  EXPECT_EQ(a->schema_version, o->schema_version);
  EXPECT_EQ(a->created_at, o->created_at);
  EXPECT_EQ(a->created_at.time_since_epoch(), std::chrono::seconds(1767225600));
  EXPECT_EQ(a->routing_manifest, std::nullopt);
  EXPECT_EQ(a->text_file, o->text_file);
  EXPECT_EQ(a->lexical_bucket_dir, "b");
  EXPECT_EQ(a->docs_format, o->docs_format);
  EXPECT_EQ(a->lexical_bucket_count, 65535);
  EXPECT_EQ(a->doc_count, UINT64_MAX);
  EXPECT_EQ(a->doc_count, o->doc_count);
}

TEST(CoreSearchManifest, FaultsAreNamedByTheReader) {
  // Each case edits the required set in one way and expects the reader's message. Integers are
  // range-checked against their width, and floats or strings are refused for them. Null is
  // accepted only for optional fields. wide_text_file has its type checked even though it is
  // absent from the array form. created_at needs an offset, and Z, lowercase t and UTC are all
  // accepted. Unknown keys, with any nesting, are skipped, and keys are case-sensitive, so
  // Docs_File is unknown. Trailing whitespace is allowed but trailing text is not. When several
  // fields are missing, the message names created_at, which comes before doc_count.
  const std::pair<std::string, std::string> cases[] = {
      {object(with(kRequired, "schema_version", "4294967296")),
       "invalid value: integer `4294967296`, expected u32"},
      {object(with(kRequired, "schema_version", "-1")),
       "invalid value: integer `-1`, expected u32"},
      {object(with(kRequired, "schema_version", "1.0")),
       "invalid type: floating point `1.0`, expected u32"},
      {object(with(kRequired, "lexical_bucket_count", "65536")),
       "invalid value: integer `65536`, expected u16"},
      {object(with(kRequired, "lexical_bucket_count", "null")), "ok"},
      {object(with(kRequired, "doc_count", R"("3")")), "invalid type: string \"3\", expected u64"},
      {object(with(kRequired, "token_count", "18446744073709551616")),
       "invalid value: integer `18446744073709551616`, expected u64"},
      {object(with(kRequired, "source_label", "null")), "invalid type: null, expected a string"},
      {object(with(kRequired, "docs_format", "7")), "invalid type: integer `7`, expected a string"},
      {object(with(kRequired, "wide_text_file", "7")),
       "invalid type: integer `7`, expected a string"},
      {R"({"wide_text_file":null,"wide_text_file":"w"})", "duplicate field `wide_text_file`"},
      {object(with(kRequired, "created_at", "20260101")),
       "invalid type: integer `20260101`, expected an RFC 3339 formatted date and time string"},
      {object(with(kRequired, "created_at", R"("2026-01-01T00:00:00")")), "premature end of input"},
      {object(with(kRequired, "created_at", R"("2026-01-01t00:00:00UTC")")), "ok"},
      {object(with(kRequired, "created_at", R"("2026-01-01 00:00:00+24:00")")),
       "input is out of range"},
      {object(with(kRequired, "unknown", R"({"a":[1,{"b":null}],"c":[[]]})")), "ok"},
      {object(with(kRequired, "Docs_File", R"("x")")), "ok"},
      {object(with(with(kRequired, "text_file", "null"), "x", "0")) + R"( )", "ok"},
      {object(kRequired) + " x", "trailing characters"},
      {object(kRequired) + "{}", "trailing characters"},
      {object(without(without(kRequired, "doc_count"), "created_at")),
       "missing field `created_at`"},
      {object(without(kRequired, "token_count")), "missing field `token_count`"},
      {"", "EOF while parsing a value"},
      {object(kRequired).substr(0, 40), "EOF while parsing a string"},
      {"[1", "EOF while parsing a list"},
      {R"({"schema_version":1)", "EOF while parsing an object"},
      {"[1,\"2026-01-01T00:00:00Z\",\"s\",\"t\",null,\"d\",\"t\",\"l\",null,null,null,null,null,"
       "null,null,1]",
       "invalid length 16, expected struct CoreSearchManifest with 17 elements"},
      {"[1,\"2026-01-01T00:00:00Z\",\"s\",\"t\",null,\"d\",\"t\",\"l\",null,null,null,null,null,"
       "null,null,1,2,3]",
       "trailing characters"},
      {"true", "invalid type: boolean `true`, expected struct CoreSearchManifest"},
  };
  // Positions are cut off here; the tests that follow check them separately.
  for (const auto& [json, message] : cases)
    EXPECT_EQ(without_position(error_of(json)), message) << json;
}

TEST(CoreSearchManifest, RepeatedKeyFailsAtOnceWhateverTheValues) {
  // Equal values, and a first value of null: both refused, at the repeated key.
  const std::string equal = R"({"docs_file":"a","docs_file":"a")";
  // The object is refused at the second key without reading further, so the missing closing brace
  // makes no difference. Column 28 is the closing quote of the repeated key.
  EXPECT_EQ(error_of(equal + "}"), "duplicate field `docs_file` at line 1 column 28");
  EXPECT_EQ(error_of(equal), "duplicate field `docs_file` at line 1 column 28");
  EXPECT_EQ(error_of(R"({"text_file":null,  "text_file" :"t"})"),
            "duplicate field `text_file` at line 1 column 32");
}

TEST(CoreSearchManifest, PositionsCountLinesAndBytes) {
  const std::string json =
      "{\n  \"schema_version\": 1,\n  \"created_at\": \"2026-01-01T00:00:00\"\n}";
  // Columns count bytes within a line. On line three, the closing quote of the date without an
  // offset is byte 37.
  EXPECT_EQ(error_of(json), "premature end of input at line 3 column 37");
  // The two-byte é puts the closing quote at column 19, not 18, which shows that columns count
  // bytes rather than characters.
  EXPECT_EQ(error_of("{\n  \"doc_count\": \"\xC3\xA9\"\n}"),
            "invalid type: string \"\xC3\xA9\", expected u64 at line 2 column 19");
  EXPECT_EQ(error_of(object(kRequired) + "\n\n  }"), "trailing characters at line 3 column 3");
}

// Failures that occur before parsing are reported as read errors, including a missing path, a
// directory and contents that are not UTF-8. An empty or malformed file is a parse error. Both
// carry the path, followed by the underlying cause.
TEST(CoreSearchManifest, LoadErrorsNameThePathOverTheCause) {
  testing::TempDir dir;
  const auto chain = [](const std::string& path) {
    auto m = load_core_search_manifest(path);
    return m.ok() ? std::vector<std::string>{} : m.error().chain();
  };
  const std::string missing = dir.path() + "/missing.json";
  EXPECT_EQ(chain(missing),
            (std::vector<std::string>{"Failed to read core search manifest: " + missing,
                                      "No such file or directory (os error 2)"}));
  EXPECT_EQ(chain(dir.path()),
            (std::vector<std::string>{"Failed to read core search manifest: " + dir.path(),
                                      "Is a directory (os error 21)"}));
  const std::string latin1 = dir.write("latin1.json", "{\"source_label\":\"caf\xE9\"}");
  EXPECT_EQ(chain(latin1),
            (std::vector<std::string>{"Failed to read core search manifest: " + latin1,
                                      "stream did not contain valid UTF-8"}));
  const std::string empty = dir.write("empty.json", "");
  EXPECT_EQ(chain(empty),
            (std::vector<std::string>{"Failed to parse core search manifest: " + empty,
                                      "EOF while parsing a value at line 1 column 0"}));
  // A file name that is not UTF-8 opens by its bytes and is shown with U+FFFD.
  const std::string odd = dir.write("m\xFF.json", object(without(kRequired, "doc_count")));
  // The single-line object without doc_count is 164 bytes long, so the error points at its closing
  // brace.
  EXPECT_EQ(chain(odd),
            (std::vector<std::string>{
                "Failed to parse core search manifest: " + dir.path() + "/m\xEF\xBF\xBD.json",
                "missing field `doc_count` at line 1 column 164"}));
  // A valid manifest under another name that is not UTF-8 loads, which shows the file is opened by
  // its raw bytes.
  EXPECT_TRUE(load_core_search_manifest(dir.write("m\xFE.json", object(kRequired))).ok());
}

}  // namespace
}  // namespace mirta
