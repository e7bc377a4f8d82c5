// Reads a file (or standard input) line by line through a large buffer. Lines are
// views into the buffer, valid until the next call. Owns its descriptor; one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace mirta::index {

class LineReader {
 public:
  // "-" reads standard input.
  static Result<LineReader> open(const std::string& path);

  LineReader(LineReader&& other) noexcept;
  LineReader& operator=(LineReader&&) = delete;
  ~LineReader();

  // The next line without its '\n', or no value at the end of the input. A last line
  // without '\n' is still a line.
  Result<std::optional<std::string_view>> next();

  uint64_t bytes_consumed() const { return consumed_; }
  // Size of a regular input file, 0 when unknown (a pipe).
  uint64_t total_bytes() const { return total_; }

 private:
  LineReader(int fd, bool owned, std::string path, uint64_t total);
  Result<size_t> fill();

  int fd_;
  bool owned_;
  std::string path_;
  uint64_t total_;
  uint64_t consumed_ = 0;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  size_t scanned_ = 0;  // bytes after begin_ already known to hold no '\n'
  bool eof_ = false;
};

}  // namespace mirta::index
