// A file created for writing through a buffer, with failures as values. The writer
// owns its descriptor; one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace mirta::index {

class FileWriter {
 public:
  // Creates or truncates `path` with permission bits 0666 before the process's mask.
  static Result<FileWriter> create(const std::string& path, size_t buffer_size);

  FileWriter(FileWriter&& other) noexcept;
  FileWriter& operator=(FileWriter&&) = delete;
  ~FileWriter();

  Result<void> write(std::string_view bytes);
  // Little-endian regardless of the host.
  Result<void> write_u16(uint16_t v);
  Result<void> write_u32(uint32_t v);
  Result<void> write_u64(uint64_t v);
  // Bytes written so far, buffered ones included.
  uint64_t size() const { return written_; }
  // Flushes and closes; a writer dropped without close loses nothing it has flushed
  // but reports nothing either.
  Result<void> close();

 private:
  FileWriter(int fd, std::string path, size_t buffer_size);
  Result<void> flush();
  Error failure(std::string_view what, int errnum) const;

  int fd_;
  std::string path_;
  std::unique_ptr<char[]> buffer_;  // left uninitialised: many writers get large buffers
  size_t capacity_;
  size_t used_ = 0;
  uint64_t written_ = 0;
};

}  // namespace mirta::index
