// Unnamed scratch files for what a build keeps out of memory for a while: they have no
// name in the directory, so they disappear with the process however it ends. Reads and
// writes at given offsets, whole or failed. Thread-safe (no state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/file_handle.h"
#include "base/result.h"

namespace mirta::index {

// An unnamed file in `dir` for reading and writing. Errors: the OS text with the directory.
Result<FileHandle> create_scratch_file(const std::string& dir);

// Errors: the OS text with "write the scratch file" / "read the scratch file", or, for a
// read past the end, "the scratch file is shorter than written".
Result<void> write_scratch(int fd, const void* data, size_t size, uint64_t offset);
Result<void> read_scratch(int fd, void* data, size_t size, uint64_t offset);

// Moves `items` to the file behind the `count` items already there and empties it. The
// first failure is kept in `error`, for a caller that adds while it cannot fail to
// report it later.
template <class T>
void append_scratch(int fd, std::vector<T>& items, uint64_t& count, std::optional<Error>& error) {
  if (!error) {
    auto r = write_scratch(fd, items.data(), items.size() * sizeof(T), count * sizeof(T));
    if (!r) error = std::move(r).error();
  }
  count += items.size();
  items.clear();
}

}  // namespace mirta::index
