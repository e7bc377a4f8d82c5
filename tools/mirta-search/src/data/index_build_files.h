// Where a background build of an index's own files finds and puts them: names joined to
// the index's directories, and the index's files mapped through its view, an error naming
// the path. Thread-safe.
#pragma once

#include <memory>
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

}  // namespace mirta
