#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace mirta {
namespace {

TEST(Utf8Test, Validity) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain ascii"));
  EXPECT_TRUE(is_valid_utf8("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));  // é € 😀
  EXPECT_FALSE(is_valid_utf8("\xFF"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));          // truncated
}

TEST(Utf8Test, LossyReplacesEachMaximalBadSubpart) {
  EXPECT_EQ(lossy_utf8("a\xE2\x82"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(lossy_utf8("\xFF\xFE"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8("\xE0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8("ok \xC3\xA9"), "ok \xC3\xA9");
}

TEST(Utf8, ValidityAcrossLongAsciiRuns) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {std::string(40, 'a'), true},
      {std::string(37, 'a') + "\xC3\xA9" + std::string(20, 'b') + "\xF0\x9F\x98\x80", true},
      {"\xEF\xBB\xBF{}", true},
      {"\xF4\x8F\xBF\xBF", true},                  // U+10FFFF
      {std::string(33, 'a') + "\xE9", false},      // Latin-1 byte after a long ASCII run
      {"\xC0\xAF", false},                         // overlong '/'
      {"\xE0\x80\xAF", false},                     // overlong
      {"\xED\xA0\x80", false},                     // surrogate
      {"\xF4\x90\x80\x80", false},                 // past U+10FFFF
      {"\xE2\x82", false},                         // truncated at the end
      {"\xE2\x82" + std::string(20, 'a'), false},  // truncated before ASCII
      {"\x80", false},
      {"\xF5\x80\x80\x80", false},
      // Two-byte characters, whole texts of them (Greek) and their edges.
      {"\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1 \xC2\x80\xDF\xBF", true},
      {"\xCE\xB1\xCE", false},  // lead byte at the end
      {"\xCE\x28", false},      // lead byte before ASCII
      {"\xCE\xCE\xB1", false},  // lead byte before another character
      {"\xC1\xBF", false},      // overlong, a two-byte form
  };
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(is_valid_utf8(bytes), valid) << bytes.size();
}

}  // namespace
}  // namespace mirta
