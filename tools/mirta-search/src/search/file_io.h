// Blocking file access for the index readers: a sequential buffered reader/writer over a
// caller-owned buffer.
// Short reads fail with "failed to fill whole buffer"; OS failures carry the errno text.
// Objects are used by one thread at a time; buffers may be reused across files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"

namespace mirta::search {

inline constexpr const char* kShortRead = "failed to fill whole buffer";

// Sequential reader on the descriptor's own file position, through `buffer`
// (its size is the read chunk). Not owning the descriptor.
class BufferedReader {
 public:
  BufferedReader(int fd, std::vector<std::byte>& buffer) : fd_(fd), buffer_(buffer) {}

  // The next n bytes, contiguous and valid until the next call.
  Result<std::span<const std::byte>> take(size_t n);
  Result<uint16_t> read_u16_le();
  Result<uint32_t> read_u32_le();
  Result<uint64_t> read_u64_le();
  // Moves the position forward by n bytes (past the end of the file is allowed).
  Result<void> skip(uint64_t n);

 private:
  int fd_;
  std::vector<std::byte>& buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

// Sequential writer through `buffer`; flush() must be called to write the tail.
class BufferedWriter {
 public:
  BufferedWriter(int fd, std::vector<std::byte>& buffer) : fd_(fd), buffer_(buffer) {}

  Result<void> write(std::span<const std::byte> bytes);
  Result<void> flush();

 private:
  Result<void> write_all(const std::byte* data, size_t n);

  int fd_;
  std::vector<std::byte>& buffer_;
  size_t used_ = 0;
};

}  // namespace mirta::search
