// FileHandle: sole owner of one open file descriptor, closed on destruction. A handle
// is used by one thread at a time; positioned reads on its descriptor may be shared.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace mirta {

class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // Current size in bytes.
  Result<uint64_t> size() const;

 private:
  int fd_ = -1;
};

// Opens `path` (raw bytes) for reading, close-on-exec; the error is the OS text alone (no path).
Result<FileHandle> open_for_reading(const std::string& path);

}  // namespace mirta
