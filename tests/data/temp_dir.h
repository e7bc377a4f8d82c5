// A fresh directory under /tmp for one test, removed with its files afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace mirta::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = "/tmp/mirta-data-XXXXXX";
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    path_ = pattern;
  }
  ~TempDir() { std::filesystem::remove_all(path_); }

  const std::string& path() const { return path_; }

  // Writes `bytes` to `name` (raw bytes, may be any file name) and returns the full path.
  std::string write(const std::string& name, const std::string& bytes) const {
    const std::string full = path_ + "/" + name;
    std::ofstream(full, std::ios::binary) << bytes;
    return full;
  }

 private:
  std::string path_;
};

}  // namespace mirta::testing
