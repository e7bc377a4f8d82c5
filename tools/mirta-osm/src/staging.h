// The import's working directory beside the output, which becomes the output only
// when everything in it is complete: a failed import never leaves half-written files
// under the output name, and a previous import there keeps serving until the swap.
// One thread.
#pragma once

#include <string>

#include "base/result.h"

namespace mirta::osm {

class Staging {
 public:
  // Fails when `output` exists but is neither an empty directory nor an earlier
  // import (holding docs.jsonl and chargers.json), since committing would replace it.
  static Result<Staging> create(const std::string& output);

  Staging(Staging&& other) noexcept;
  Staging& operator=(Staging&&) = delete;
  // Removes the directory and everything in it unless committed.
  ~Staging();

  const std::string& path() const { return path_; }

  // Puts the directory in place of the output, exchanging atomically with an earlier
  // import where the file system allows it; the earlier import is then removed.
  Result<void> commit();

 private:
  Staging(std::string output, std::string path)
      : output_(std::move(output)), path_(std::move(path)) {}

  std::string output_;
  std::string path_;
  bool done_ = false;
};

}  // namespace mirta::osm
