#include "json/byte_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace mirta::json {
namespace {

// Random texts over a small alphabet rich in the bytes the scans look for, checked at
// every start offset against a byte-by-byte reference, so each vector width and tail
// length is met.
std::string random_text(uint32_t seed, size_t size) {
  static const char kAlphabet[] = {'a',    '"',    '\\',   '{',    '\x1F', ' ',
                                   '\x20', '\x7F', '\xC3', '\xA9', '\x80', '}'};
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    // Mostly plain text so that stops are far apart.
    out += (seed >> 16) % 8 == 0 ? kAlphabet[(seed >> 8) % sizeof kAlphabet] : 'x';
  }
  return out;
}

TEST(ByteScan, MatchesAByteByByteReference) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    const std::string text = random_text(seed, 50 + seed * 7);
    for (size_t start = 0; start <= text.size(); ++start) {
      const char* begin = text.data() + start;
      const char* end = text.data() + text.size();
      const char* expected = std::find_if(begin, end, [](char c) {
        return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
      });
      ASSERT_EQ(find_string_stop(begin, end), expected) << seed << " " << start;
      const std::string_view rest(begin, static_cast<size_t>(end - begin));
      ASSERT_EQ(count_open_braces(rest),
                static_cast<size_t>(std::count(rest.begin(), rest.end(), '{')));
    }
  }
  // Long runs exercise the per-lane counter flush.
  EXPECT_EQ(count_open_braces(std::string(100000, '{')), 100000u);
  const std::string plain(100, 'x');
  EXPECT_EQ(find_string_stop(plain.data(), plain.data() + plain.size()),
            plain.data() + plain.size());
}

}  // namespace
}  // namespace mirta::json
