/*
 * Checks the text describe_float and describe_string give for a found value. Floats print the
 * shortest digits that read back as the same double, in plain decimal with no exponent and always
 * with a point, as in 1.0, -0.0 and 0.0000001. Strings are quoted, with quote, backslash, \n, \t
 * and \r escaped.
 */
#include "json/found.h"

#include <gtest/gtest.h>

namespace mirta::json {
namespace {

TEST(Found, FloatsHaveShortestDigitsAndAPoint) {
  const std::pair<double, std::string> cases[] = {
      {1.0, "floating point `1.0`"},
      {1.5, "floating point `1.5`"},
      {-0.0, "floating point `-0.0`"},
      {0.1, "floating point `0.1`"},
      {1e-7, "floating point `0.0000001`"},
      {1.2345678901234568e20, "floating point `123456789012345680000.0`"},
      {1e22, "floating point `10000000000000000000000.0`"},
      {-2.5e-3, "floating point `-0.0025`"},
  };
  // For 1.2345678901234568e20 the 17 shortest digits are padded with zeros up to the point instead
  // of switching to an exponent.
  for (const auto& [value, text] : cases) EXPECT_EQ(describe_float(value), text);
}

TEST(Found, StringsAreQuotedAndEscaped) {
  EXPECT_EQ(describe_string("text"), "string \"text\"");
  EXPECT_EQ(describe_string("a\"b\\c\n\t\r"), "string \"a\\\"b\\\\c\\n\\t\\r\"");
  EXPECT_EQ(describe_string(std::string("\0\x01\x7f", 3)), "string \"\\0\\u{1}\\u{7f}\"");
  EXPECT_EQ(describe_string("\xC2\x85\xC3\xA9"), "string \"\\u{85}\xC3\xA9\"");
}

}  // namespace
}  // namespace mirta::json
