/*
 * Checks parse_document_line, which fills an InputDocument from one JSON Lines record, and also
 * checks is_blank_line. The tests cover the full range of each field, JSON escapes turned into
 * UTF-8, unknown keys skipped, optional attributes reset when one InputDocument is reused, and the
 * exact message for each kind of malformed line.
 */
#include "document_line.h"

#include <gtest/gtest.h>

#include <string>

namespace mirta::index {
namespace {

TEST(DocumentLine, ReadsAllFields) {
  InputDocument d;
  ASSERT_TRUE(parse_document_line(
      R"( {"id": 18446744073709551615, "lat": 52.52, "lon": -13.5e0, "text": "Stra\u00dfe \"7\"\n\ud83d\ude00",)"
      R"( "attr1": 255, "attr2": 0, "attr3": 65535, "extra": {"a": [1, 2.5, true, null, "x"]}} )",
      d));
  EXPECT_EQ(d.id, 18446744073709551615u);
  EXPECT_EQ(d.latitude, 52.52f);
  EXPECT_EQ(d.longitude, -13.5f);
  // The literal is split after the \x escape because a hex escape would otherwise swallow the
  // following e as one more hex digit.
  EXPECT_EQ(d.text,
            "Stra\xC3\x9F"
            "e \"7\"\n\xF0\x9F\x98\x80");
  EXPECT_EQ(d.attr1, 255);
  EXPECT_EQ(d.attr2, 0);
  EXPECT_EQ(d.attr3, 65535);
}

TEST(DocumentLine, OptionalAttributesDefaultAndResetBetweenLines) {
  InputDocument d;
  ASSERT_TRUE(parse_document_line(
      R"({"id":1,"lat":1,"lon":2,"text":"a","attr1":9,"attr2":8,"attr3":7})", d));
  // The same InputDocument is parsed again with the keys reordered; attributes left out or given
  // as null fall back to 0, 0 and kNoAttr3 instead of keeping 9, 8 and 7 from the first line.
  ASSERT_TRUE(parse_document_line(R"({"text":"b","lon":0,"lat":0,"id":2,"attr2":null})", d));
  EXPECT_EQ(d.attr1, 0);
  EXPECT_EQ(d.attr2, 0);
  EXPECT_EQ(d.attr3, index_format::kNoAttr3);
  EXPECT_EQ(d.text, "b");
}

TEST(DocumentLine, RejectsMalformedLinesWithAReason) {
  struct Case {
    std::string line;
    std::string message;
  };
  // Columns are 1-based byte positions; in the leading-zero case {"id":1,"lat": takes 14 bytes,
  // the 0 is byte 15 and the rejected 1 is byte 16. Range errors quote the number as written and
  // give no column.
  const Case cases[] = {
      {R"([1])", "expected a JSON object at column 1"},
      {R"({"id":1,"lat":1,"lon":2})", "missing field `text`"},
      {R"({"id":1,"lat":1,"text":"x"})", "missing field `lon`"},
      {R"({"id":1,"id":2,"lat":1,"lon":2,"text":"x"})", "duplicate field `id`"},
      {R"({"id":-1,"lat":1,"lon":2,"text":"x"})",
       "`id` must be an integer from 0 to 18446744073709551615, found -1"},
      {R"({"id":1.0,"lat":1,"lon":2,"text":"x"})",
       "`id` must be an integer from 0 to 18446744073709551615, found 1.0"},
      {R"({"id":18446744073709551616,"lat":1,"lon":2,"text":"x"})",
       "`id` must be an integer from 0 to 18446744073709551615, found 18446744073709551616"},
      {R"({"id":"1","lat":1,"lon":2,"text":"x"})", "`id` must be a number at column 7"},
      {R"({"id":1,"lat":1,"lon":2,"text":5})", "`text` must be a string at column 32"},
      {R"({"id":1,"lat":1e999,"lon":2,"text":"x"})", "`lat` is out of range: 1e999"},
      {R"({"id":1,"lat":1,"lon":2,"text":"x","attr1":256})",
       "`attr1` must be an integer from 0 to 255, found 256"},
      {R"({"id":1,"lat":1,"lon":2,"text":"x","attr3":65536})",
       "`attr3` must be an integer from 0 to 65535, found 65536"},
      {R"({"id":1,"lat":01,"lon":2,"text":"x"})", "unexpected '1' at column 16"},
      {R"({"id":1,"lat":1,"lon":2,"text":"x"} x)", "trailing characters at column 37"},
      {R"({"id":1,"lat":1,"lon":2,"text":"x",})", "unexpected '}' at column 36"},
      {R"({"id":1,"lat":1,"lon":2,"text":"x)", "unterminated string"},
      {R"({"id":1,"lat":1,"lon":2,"text":"\q"})", "invalid escape at column 34"},
      {R"({"id":1,"lat":1,"lon":2,"text":"\ud800"})", "lone surrogate in \\u escape at column 39"},
      {"{\"id\":1,\"lat\":1,\"lon\":2,\"text\":\"a\tb\"}",
       "control character in string at column 34"},
      {"{\"id\":1,\"lat\":1,\"lon\":2,\"text\":\"\xFF\"}", "line is not valid UTF-8"},
      {R"({"id":1,"lat":1,"lon":2,"text":"x","z":[1,}})", "unexpected '}' at column 43"},
      {R"({"id":1,"lat":1,"lon":2,"text":"x")", "unexpected end of line"},
  };
  for (const Case& c : cases) {
    InputDocument d;
    auto r = parse_document_line(c.line, d);
    ASSERT_FALSE(r) << c.line;
    EXPECT_EQ(r.error().message(), c.message) << c.line;
  }
}

// A line is blank when it is empty or holds only spaces, tabs and carriage returns; any other
// character makes it a record.
TEST(DocumentLine, BlankLines) {
  EXPECT_TRUE(is_blank_line(""));
  EXPECT_TRUE(is_blank_line(" \t\r"));
  EXPECT_FALSE(is_blank_line(" x"));
}

}  // namespace
}  // namespace mirta::index
