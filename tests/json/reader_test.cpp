#include "json/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "json/record.h"

namespace mirta::json {
namespace {

// ratio and count may be absent or null, while the other four must appear, as the missing-field
// cases show. The member types set the range checks: count as u16 refuses 65536 and -1.
struct Probe {
  int64_t id = 0;
  std::string text;
  std::optional<float> ratio;
  bool flag = false;
  std::optional<uint16_t> count;
  double x = 0;
};

// This order is also the order of the array form, [id, text, ratio, flag, count, x], so an array
// must hold exactly six elements.
constexpr std::array kProbeFields = {
    field<&Probe::id>("id"),     field<&Probe::text>("text"),   field<&Probe::ratio>("ratio"),
    field<&Probe::flag>("flag"), field<&Probe::count>("count"), field<&Probe::x>("x"),
};

// After the record only whitespace may follow; anything else is refused as trailing characters.
Result<Probe> parse(std::string_view text) {
  return parse_document<Probe>(
      text, [](Reader& r, Probe& p) { return read_record(r, p, kProbeFields, "struct Probe"); });
}

// Success maps to "ok", so every case table compares one string per input.
std::string error_of(std::string_view text) {
  auto r = parse(text);
  return r.ok() ? "ok" : r.error().message();
}

// The required keys, for records that should otherwise load.
const std::string kRest = R"("text":"a","flag":true,"x":2)";

struct Case {
  std::string json;
  std::string message;  // "ok" when the record loads
};

TEST(JsonReader, SyntaxFaultsAndTheirPositions) {
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {R"({"id":1)", "EOF while parsing an object at line 1 column 7"},
      {R"({"id":1,"text":"a)", "EOF while parsing a string at line 1 column 17"},
      {R"({"id")", "EOF while parsing an object at line 1 column 5"},
      {R"({"id" 1})", "expected `:` at line 1 column 7"},
      {R"({"id":})", "expected value at line 1 column 7"},
      {R"({"id":1 "text":"a"})", "expected `,` or `}` at line 1 column 9"},
      {R"({"id":1,})", "trailing comma at line 1 column 9"},
      {R"({id:1})", "key must be a string at line 1 column 2"},
      {R"({"id":01})", "invalid number at line 1 column 8"},
      {R"({"id":-})", "invalid number at line 1 column 8"},
      {R"({"id":-)", "EOF while parsing a value at line 1 column 7"},
      {R"({"id":1.})", "invalid number at line 1 column 9"},
      {R"({"id":1e})", "invalid number at line 1 column 9"},
      {R"({"id":tru})", "expected ident at line 1 column 10"},
      {R"({"id":1,"text":"a	b"})",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 18"},
      {"{\"id\":1,\"text\":\"a\nb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {R"({"id":1,"text":"\x"})", "invalid escape at line 1 column 18"},
      {R"({"id":1,"text":"\u12"})", "invalid escape at line 1 column 22"},
      {R"({"id":1,"text":"\u12)", "EOF while parsing a string at line 1 column 20"},
      {R"({"id":1,"text":"\ude00"})", "lone leading surrogate in hex escape at line 1 column 22"},
      {R"({"id":1,"text":"\ud83d"})", "unexpected end of hex escape at line 1 column 23"},
      {R"({"id":1,"text":"\ud83d\u0041"})",
       "lone leading surrogate in hex escape at line 1 column 28"},
      {"{\n  \"id\": \"x\"\n}", "invalid type: string \"x\", expected i64 at line 2 column 11"},
      {"[1,\"a\",null,true,null,2] x", "trailing characters at line 1 column 26"},
      {"[1,\"a\",null,true,null,2] \n\t\r ", "ok"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.json), c.message) << c.json;
}

// Type faults name the value found and the type wanted; 1e2 counts as the float 100.0 because an
// exponent makes a float even when the value is whole. For a list or map the position stays at the
// colon before the bracket, byte 6. Range faults repeat the integer literal as written, and 1e400
// is out of range for a double.
TEST(JsonReader, TypeAndRangeFaults) {
  const Case cases[] = {
      {R"({"id":1.0})", "invalid type: floating point `1.0`, expected i64 at line 1 column 9"},
      {R"({"id":1e2})", "invalid type: floating point `100.0`, expected i64 at line 1 column 9"},
      {R"({"id":"1"})", "invalid type: string \"1\", expected i64 at line 1 column 9"},
      {R"({"id":null})", "invalid type: null, expected i64 at line 1 column 10"},
      {R"({"id":true})", "invalid type: boolean `true`, expected i64 at line 1 column 10"},
      {R"({"id":[1]})", "invalid type: sequence, expected i64 at line 1 column 6"},
      {R"({"id":{}})", "invalid type: map, expected i64 at line 1 column 6"},
      {R"({"id":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 25"},
      {R"({"id":-9223372036854775809})",
       "invalid value: integer `-9223372036854775809`, expected i64 at line 1 column 26"},
      {R"({"id":123456789012345678901})",
       "invalid value: integer `123456789012345678901`, expected i64 at line 1 column 27"},
      {R"({"id":1,"count":65536})",
       "invalid value: integer `65536`, expected u16 at line 1 column 21"},
      {R"({"id":1,"count":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 18"},
      {R"({"id":1,"flag":1})", "invalid type: integer `1`, expected a boolean at line 1 column 16"},
      {R"({"id":1,"text":["a"]})", "invalid type: sequence, expected a string at line 1 column 15"},
      {R"({"id":1,"text":"q\"\\"})", "missing field `flag` at line 1 column 23"},
      {R"({"id":1,"x":1e400})", "number out of range at line 1 column 17"},
      {R"({"id":1,"ratio":"\n"})",
       "invalid type: string \"\\n\", expected f32 at line 1 column 20"},
      {R"(5)", "invalid type: integer `5`, expected struct Probe at line 1 column 1"},
      {R"("s")", "invalid type: string \"s\", expected struct Probe at line 1 column 3"},
      {R"(nul)", "EOF while parsing a value at line 1 column 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.json), c.message) << c.json;
}

// Unknown keys are skipped together with their whole value, however deeply nested, yet a skipped
// value must still be valid JSON. Keys match case-sensitively. A repeated key is refused even when
// both values are null. A missing field is reported at the closing brace, e.g. column 37 for the
// "ID" case. In the array form a seventh element counts as trailing characters.
TEST(JsonReader, RecordShapes) {
  const Case cases[] = {
      {"{\"id\":1," + kRest + "}", "ok"},
      {"{\"zz\":{\"a\":[1,-2.5e3,{\"b\":null}],\"c\":\"\\ud800\"},\"id\":1," + kRest + "}", "ok"},
      {"{\"zz\":[1,],\"id\":1," + kRest + "}", "expected value at line 1 column 10"},
      {"{\"zz\":{\"a\" 1}}", "expected `:` at line 1 column 12"},
      {"{\"ID\":1," + kRest + "}", "missing field `id` at line 1 column 37"},
      {R"({"id":1,"id":1})", "duplicate field `id` at line 1 column 12"},
      {R"({"ratio":null,"ratio":null})", "duplicate field `ratio` at line 1 column 21"},
      {R"({"id":1})", "missing field `text` at line 1 column 8"},
      {R"({"x":1,"flag":true})", "missing field `id` at line 1 column 19"},
      {R"([1,"a",null,true,null,2])", "ok"},
      {R"([1,"a",null,true,null])",
       "invalid length 5, expected struct Probe with 6 elements at line 1 column 22"},
      {R"([])", "invalid length 0, expected struct Probe with 6 elements at line 1 column 2"},
      {R"([1,"a",null,true,null,2,3])", "trailing characters at line 1 column 25"},
      {R"([1,"a",null,true,null,2,])", "trailing comma at line 1 column 25"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.json), c.message) << c.json;
}

// The outer object plus 126 brackets loads. The 127th bracket sits at column 6 + 127 = 133 and is
// refused there. With 100000 brackets the error keeps that column, so the reader stops at the
// limit instead of descending further.
TEST(JsonReader, NestingIsLimitedNotRecursive) {
  const auto nested = [](int depth) {
    return "{\"zz\":" + std::string(depth, '[') + std::string(depth, ']') + ",\"id\":1," + kRest +
           "}";
  };
  EXPECT_EQ(error_of(nested(126)), "ok");
  EXPECT_EQ(error_of(nested(127)), "recursion limit exceeded at line 1 column 133");
  EXPECT_EQ(error_of(nested(100000)), "recursion limit exceeded at line 1 column 133");
  // The array form reads the first field, an integer, before going deeper.
  EXPECT_EQ(error_of(std::string(100000, '[')),
            "invalid type: sequence, expected i64 at line 1 column 1");
}

// A surrogate pair joins into one four-byte UTF-8 character, and \/ gives a plain slash. The
// lowest i64 is accepted, and keys may come in any order, across lines.
TEST(JsonReader, ValuesAreConverted) {
  auto p =
      parse(R"({"x":-1.5e-3,"flag":false,"text":"\u00e9\ud83d\ude00\n\/","id":-9223372036854775808,
                    "ratio":0.1,"count":65535})");
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->id, INT64_MIN);
  EXPECT_EQ(p->text, "\xC3\xA9\xF0\x9F\x98\x80\n/");
  EXPECT_EQ(p->ratio, static_cast<float>(0.1));
  EXPECT_EQ(p->count, 65535);
  EXPECT_EQ(p->x, -1.5e-3);
  EXPECT_FALSE(p->flag);

  // Floats take integers; f32 narrows from the double; out-of-range f32 is infinite.
  p = parse(R"([0,"",22,true,null,52])");
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->ratio, 22.0f);
  EXPECT_EQ(p->x, 52.0);
  EXPECT_EQ(p->count, std::nullopt);
  // 1e39 overflows a float and becomes infinity. 1e-400 quietly underflows a double to 0.0, unlike
  // 1e400, which is refused.
  p = parse(R"([0,"",1e39,true,null,1e-400])");
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_TRUE(std::isinf(*p->ratio));
  EXPECT_EQ(p->x, 0.0);
  // Correct rounding on a hard case (halfway between two doubles, decided by the last digit).
  p = parse(R"([0,"",null,true,null,9007199254740993.000000000001])");
  ASSERT_TRUE(p.ok()) << p.error().message();
  // 2^53 = 9007199254740992 and the next double is 9007199254740994. The literal lies just above
  // their midpoint, so it must round up rather than to even.
  EXPECT_EQ(p->x, 9007199254740994.0);
  // -0 is the integer 0.
  p = parse(R"([-0,"",null,true,-0,0])");
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->id, 0);
  EXPECT_EQ(p->count, 0);
}

}  // namespace
}  // namespace mirta::json
