// A file written front to back through a large buffer, with every failure returned as
// an error naming the file. Owns its FILE*; one thread at a time.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "base/result.h"

namespace mirta::osm {

class OutputFile {
 public:
  static Result<OutputFile> create(const std::string& path);

  OutputFile(OutputFile&& other) noexcept : file_(other.file_), path_(std::move(other.path_)) {
    other.file_ = nullptr;
  }
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();

  Result<void> write(std::string_view bytes);
  // Flushes and closes; the file is complete only when this succeeds.
  Result<void> close();

  const std::string& path() const { return path_; }

 private:
  OutputFile(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}

  std::FILE* file_;
  std::string path_;
};

}  // namespace mirta::osm
