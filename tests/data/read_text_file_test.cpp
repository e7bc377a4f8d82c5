#include "data/read_text_file.h"

#include <gtest/gtest.h>

#include <string>

#include "temp_dir.h"

namespace mirta {
namespace {

TEST(ReadTextFile, Utf8CheckRefusesEveryIllFormedSequence) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {std::string(40, 'a'), true},
      {std::string(37, 'a') + "\xC3\xA9" + std::string(20, 'b') + "\xF0\x9F\x98\x80", true},
      {"\xEF\xBB\xBF{}", true},
      {"\xF4\x8F\xBF\xBF", true},                   // U+10FFFF
      {std::string(33, 'a') + "\xE9", false},       // Latin-1 byte after a long ASCII run
      {"\xC0\xAF", false},                          // overlong '/'
      {"\xE0\x80\xAF", false},                      // overlong
      {"\xED\xA0\x80", false},                      // surrogate
      {"\xF4\x90\x80\x80", false},                  // past U+10FFFF
      {"\xE2\x82", false},                          // truncated at the end
      {"\xE2\x82" + std::string(20, 'a'), false},  // truncated before ASCII
      {"\x80", false},
      {"\xF5\x80\x80\x80", false},
  };
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(is_utf8_text(bytes), valid) << bytes.size();
}

TEST(ReadTextFile, ReadsWholeFilesOfAnySize) {
  testing::TempDir dir;
  std::string big;
  for (int i = 0; big.size() < 300000; ++i) big += "line " + std::to_string(i) + " \xC3\xA9\n";
  auto text = read_text_file(dir.write("big.txt", big));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, big);
  // Files whose size is not known in advance are read to their end too.
  auto proc = read_text_file("/proc/self/status");
  ASSERT_TRUE(proc.ok()) << proc.error().message();
  EXPECT_NE(proc->find("Name:"), std::string::npos);
}

}  // namespace
}  // namespace mirta
