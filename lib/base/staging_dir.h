// A build directory next to a program's output that becomes the output only when
// complete: a failed or interrupted run (SIGINT, SIGTERM, SIGHUP included) never leaves
// a half-written output under its name, nor the build directory beside it. Create,
// commit and destroy it on one thread, before the program starts threads of its own
// (see interrupt_cleanup.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/interrupt_cleanup.h"
#include "base/result.h"

namespace mirta {

// How one program names its build directories and recognises its earlier output.
struct StagingNames {
  const char* building_tag;  // the build is ".OUTPUT" + tag + six random characters
  const char* aside_tag;     // where an earlier output waits for removal, without an atomic swap
  // Files every earlier output holds; a directory without them is never replaced.
  std::vector<std::string> output_files;
};

class StagingDir {
 public:
  // Fails when `output` exists but is neither an empty directory nor an earlier output,
  // since committing would replace it.
  static Result<StagingDir> create(const std::string& output, const StagingNames& names);

  StagingDir(StagingDir&& other) noexcept;
  StagingDir& operator=(StagingDir&&) = delete;
  // Removes the staging directory and its contents unless committed.
  ~StagingDir();

  const std::string& path() const { return path_; }

  // Puts the staging directory in place of the output; an earlier output there is
  // swapped out atomically where the file system allows it, then removed.
  Result<void> commit();

 private:
  StagingDir(std::string output, std::string path, StagingNames names,
             std::unique_ptr<InterruptCleanup> cleanup)
      : output_(std::move(output)),
        path_(std::move(path)),
        names_(std::move(names)),
        cleanup_(std::move(cleanup)) {}

  std::string output_;
  std::string path_;
  StagingNames names_;
  std::unique_ptr<InterruptCleanup> cleanup_;
  bool committed_ = false;
};

}  // namespace mirta
