// A build directory next to the output that becomes the output only when complete:
// a failed or interrupted build never leaves a half-written index under the output
// name. One thread.
#pragma once

#include <string>

#include "base/result.h"

namespace mirta::index {

class StagingDir {
 public:
  // Fails when `output` exists but is neither an empty directory nor an index
  // directory (one holding a core search manifest), since committing would replace it.
  static Result<StagingDir> create(const std::string& output);

  StagingDir(StagingDir&& other) noexcept;
  StagingDir& operator=(StagingDir&&) = delete;
  // Removes the staging directory and its contents unless committed.
  ~StagingDir();

  const std::string& path() const { return path_; }

  // Puts the staging directory in place of the output; an older index there is
  // swapped out atomically where the file system allows it, then removed.
  Result<void> commit();

 private:
  StagingDir(std::string output, std::string path)
      : output_(std::move(output)), path_(std::move(path)) {}

  std::string output_;
  std::string path_;
  bool committed_ = false;
};

}  // namespace mirta::index
