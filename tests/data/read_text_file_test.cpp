#include "data/read_text_file.h"

#include <gtest/gtest.h>

#include <string>

#include "temp_dir.h"

namespace mirta {
namespace {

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
