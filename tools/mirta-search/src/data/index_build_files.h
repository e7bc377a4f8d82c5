// Where a background build of an index's own files finds and puts them: names joined to
// the index's directories, the index's files mapped through its view (an error naming the
// path), one file written under a temporary name and renamed into place, and the log of a
// build that adds one file. Thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"
#include "base/utf8.h"
#include "data/mapped_index_files.h"

namespace mirta {

inline std::string in_dir(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

inline Result<std::shared_ptr<const MappedFile>> map_file(IndexView& view,
                                                          const std::string& path) {
  auto file = view.file(path);
  if (!file) return std::move(file).error().context("open " + lossy_utf8(path));
  return file;
}

// Asked between steps; an error stops the build, which then returns it unchanged.
using StopCheck = std::function<std::optional<Error>()>;

// Writes the file at `path` of `view`'s index by `write` (given the descriptor of an empty
// file) under a temporary name beside it, named as the dictionary build's partial files
// are so that one left by a killed process is cleaned up the same way; renamed into place
// once on disk, removed otherwise. `read` are the mapped files it was written from: one cut
// short meanwhile fails the build. Errors: the OS text with the path, what `write` returned
// with the path, or what `check` returned.
Result<void> write_by_rename(IndexView& view, const std::string& path, const StopCheck& check,
                             std::span<const std::shared_ptr<const MappedFile>> read,
                             const std::function<Result<void>(int)>& write);

// The seconds since `start`, two decimals, for the log.
std::string seconds_since(std::chrono::steady_clock::time_point start);

// `prefix` followed by the messages of `error`, outermost first.
std::string failure_text(std::string prefix, const Error& error);

// Runs `build` of one file of `view`'s index in the background and logs it: `built`
// (an INFO line with the directory and seconds) when it wrote the file, `failed` and the
// error (an ERROR line) when it failed, the index then being searched without the file.
// True when written, false when not (nothing to do, or failed), nullopt when `check`
// stopped it.
std::optional<bool> add_logged(IndexView& view, const char* built, const char* failed,
                               const StopCheck& check, const std::function<Result<bool>()>& build);

}  // namespace mirta
