// Documents for index builds in tests: a few hand-written ones and many generated
// ones, written as JSON Lines, and a scratch directory removed after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace mirta::index {

struct FixtureDoc {
  uint64_t id = 0;
  float lat = 0;
  float lon = 0;
  int attr1 = -1;  // -1: left out of the line
  int attr2 = -1;
  int attr3 = -1;
  std::string text;
};

// Hand-written documents first (non-ASCII, repeated and one-character words, an empty
// text), then `generated` random ones.
std::vector<FixtureDoc> fixture_docs(size_t generated);

// One JSON object per line, with a blank line and an unknown key thrown in.
std::string to_jsonl(const std::vector<FixtureDoc>& docs);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

class ScratchDirTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::filesystem::path dir_;
};

}  // namespace mirta::index
