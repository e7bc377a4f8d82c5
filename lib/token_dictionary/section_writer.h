// Buffered writes into a file from a given offset on, by pwrite, so that several
// sections of one file can be filled side by side. One thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/result.h"

namespace mirta::token_dictionary {

class SectionWriter {
 public:
  SectionWriter(int fd, uint64_t offset);

  Result<void> write(const void* data, size_t n);
  Result<void> write_u32(uint32_t v);
  Result<void> write_u64(uint64_t v);
  // Writes out what is buffered; needed before the file is closed.
  Result<void> flush();

 private:
  int fd_;
  uint64_t offset_;
  std::unique_ptr<std::byte[]> buffer_;  // left uninitialised
  size_t used_ = 0;
};

}  // namespace mirta::token_dictionary
