// Blocking file access for the index readers: an owned descriptor, exact positioned
// reads, and a sequential buffered reader/writer over a caller-owned buffer.
// Short reads fail with "failed to fill whole buffer"; OS failures carry the errno text.
// Objects are used by one thread at a time; buffers may be reused across files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/file_handle.h"
#include "base/result.h"

namespace mirta::search {

inline constexpr const char* kShortRead = "failed to fill whole buffer";

// Reads up to out.size() bytes at `offset`, fewer only where the file ends.
Result<size_t> pread_upto(int fd, uint64_t offset, std::span<std::byte> out);

// Reads exactly out.size() bytes at `offset`; a file that ends first gives kShortRead.
Result<void> pread_exact(int fd, uint64_t offset, std::span<std::byte> out);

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

// Little-endian fixed-width decoding from raw bytes.
uint16_t load_u16_le(const std::byte* p);
uint32_t load_u32_le(const std::byte* p);
uint64_t load_u64_le(const std::byte* p);

}  // namespace mirta::search
