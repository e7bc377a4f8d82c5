#include "core_search/unicode_text.h"

#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirta::core_search {
namespace {

std::vector<char32_t> decode_all(std::string_view text) {
  std::vector<char32_t> out;
  for (size_t pos = 0; pos < text.size();) out.push_back(next_scalar(text, pos));
  return out;
}

TEST(Utf8Decoding, ReplacesEachMaximalInvalidSubpartOnce) {
  struct Case {
    std::string bytes;
    std::vector<char32_t> expected;
  };
  const char32_t r = kReplacementChar;
  const std::vector<Case> cases = {
      {"a\xC3\xA9z", {'a', 0xE9, 'z'}},
      {"\xF0\x9F\x98\x80", {0x1F600}},
      {"\xEF\xBF\xBD", {r}},  // a genuine U+FFFD
      {"\xFF", {r}},          // never valid
      {"\xC0\xAF", {r, r}},   // overlong lead: each byte alone
      {"\xE2\x82"
       "a",
       {r, 'a'}},                          // truncated 3-byte sequence: one replacement
      {"\xF0\x9F\x98", {r}},               // truncated at the end of the text
      {"\xF0\x80\x80", {r, r, r}},         // F0 needs 90..BF next
      {"\xED\xA0\x80", {r, r, r}},         // surrogate
      {"\xF4\x90\x80\x80", {r, r, r, r}},  // above U+10FFFF
      {"\x80\x80", {r, r}},                // stray continuation bytes
      {"\xE0\xA4\x95\xE0\xA4", {0x0915, r}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_all(c.bytes), c.expected) << testing::PrintToString(c.bytes);
    EXPECT_EQ(count_scalars(c.bytes), c.expected.size()) << testing::PrintToString(c.bytes);
    // Long ASCII runs around the bytes take the word-at-a-time path.
    const std::string padded = "0123456789abcdef" + c.bytes + "0123456789abcdefg";
    EXPECT_EQ(mirta::is_valid_utf8(padded), mirta::is_valid_utf8(c.bytes))
        << testing::PrintToString(c.bytes);
    EXPECT_FALSE(is_ascii(padded)) << testing::PrintToString(c.bytes);
  }
  EXPECT_TRUE(is_ascii("0123456789abcdef0123456789abcdefg"));
}

TEST(Utf8Decoding, RepairingKeepsValidTextAndReplacesInvalidBytes) {
  EXPECT_EQ(mirta::lossy_utf8("Stra\xC3\x9F"
                              "e"),
            "Stra\xC3\x9F"
            "e");
  EXPECT_EQ(mirta::lossy_utf8("a\xFF"
                              "b\xE2\x82"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(WhiteSpace, TrimUsesTheUnicodeProperty) {
  EXPECT_EQ(trim_white_space("  \t main street \n"), "main street");
  // NO-BREAK SPACE and IDEOGRAPHIC SPACE are White_Space; ZERO WIDTH SPACE is not.
  EXPECT_EQ(trim_white_space("\xC2\xA0"
                             "ab"
                             "\xE3\x80\x80"),
            "ab");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B"
                             "ab"),
            "\xE2\x80\x8B"
            "ab");
  EXPECT_EQ(trim_white_space(" \xC2\xA0 "), "");
  EXPECT_EQ(trim_white_space(" \xFF "), "\xFF");
}

TEST(Lowercase, FullMappingWithContext) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"MAIN Street 12", "main street 12"},
      {"\xE1\xBA\x9E", "\xC3\x9F"},  // capital sharp s -> sharp s
      {"STRASSE", "strasse"},
      {"\xC4\xB0", "i\xCC\x87"},  // dotted capital I -> i + U+0307
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // final sigma
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                                  // sigma not final
      {"\xE2\x85\xAB", "\xE2\x85\xBB"},  // ROMAN NUMERAL TWELVE
      {"A\xFF"
       "B",
       "a\xEF\xBF\xBD"
       "b"},  // invalid byte repaired
  };
  for (const Case& c : cases) EXPECT_EQ(lowercase_full(c.in), c.out) << c.in;
}

TEST(Lowercase, AsciiFastPathEqualsTheFullMapping) {
  // A trailing non-ASCII character forces the whole text through ICU.
  std::string all;
  for (int b = 0; b < 128; ++b) all.push_back(static_cast<char>(b));
  const std::string suffix = "\xC3\xA9";
  EXPECT_EQ(lowercase_full(all) + suffix, lowercase_full(all + suffix));
  const std::string words = "AB'C D.E:F^G`H I-J, K_L 0 9 Z";
  EXPECT_EQ(lowercase_full(words) + suffix, lowercase_full(words + suffix));
}

// The character-by-character lowercase (with its scalar count) against ICU on the whole
// text: every BMP character alone and between letters, and texts that must leave the
// table (final sigma, a character outside the BMP, a genuine U+FFFD, invalid bytes).
TEST(Lowercase, CountingFormEqualsTheFullMappingForEveryBmpCharacter) {
  std::string out;
  for (char32_t c = 0x80; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string ch;
    append_utf8(ch, c);
    for (const std::string& text : {ch, "A" + ch + "b", "\xCE\x91" + ch + ch + " Z"}) {
      ASSERT_EQ(lowercase_full_counting(text, out), count_scalars(text)) << std::hex << uint32_t{c};
      ASSERT_EQ(out, lowercase_full(text)) << std::hex << uint32_t{c};
    }
  }
  const char* const mixed[] = {
      "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x91",  // final and initial capital sigma
      "Stra\xC3\x9F"
      "e \xF0\x9D\x90\x80 \xC3\x89",  // MATHEMATICAL BOLD CAPITAL A
      "\xC3\x89\xEF\xBF\xBD"
      "A",  // genuine U+FFFD
      "\xC3\x89\xFF"
      "A\xE2\x82",  // invalid bytes
      "\xC3\x89\xC3"
      "A \xC3\x89\xC3",            // two-byte lead without its second byte
      "\xC4\xB0stanbul \xC3\x89",  // one character to two
      "\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90 \xE2\x85\xAB",
  };
  for (const std::string text : mixed) {
    EXPECT_EQ(lowercase_full_counting(text, out), count_scalars(text)) << text;
    EXPECT_EQ(out, lowercase_full(text)) << text;
  }
}

}  // namespace
}  // namespace mirta::core_search
