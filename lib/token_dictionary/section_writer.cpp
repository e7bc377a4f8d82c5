/*
 * Buffers writes in a 1 MiB heap block and writes them out with pwrite at an offset that advances
 * with each flush. The descriptor's own file position is neither used nor moved, so several
 * writers on one descriptor can fill separate regions in any interleaving.
 */
#include "token_dictionary/section_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/little_endian.h"

namespace mirta::token_dictionary {

namespace {

constexpr size_t kWriteBuffer = 1024 * 1024;

}  // namespace

SectionWriter::SectionWriter(int fd, uint64_t offset)
    : fd_(fd), offset_(offset), buffer_(new std::byte[kWriteBuffer]) {}

Result<void> SectionWriter::write(const void* data, size_t n) {
  const auto* p = static_cast<const std::byte*>(data);
  while (n > 0) {
    // Flushes only when the buffer is full and more data remains, so a write ending exactly at its
    // end leaves the pwrite for later.
    if (used_ == kWriteBuffer) {
      if (auto r = flush(); !r) return r;
    }
    const size_t k = std::min(n, kWriteBuffer - used_);
    std::memcpy(buffer_.get() + used_, p, k);
    used_ += k;
    p += k;
    n -= k;
  }
  return {};
}

Result<void> SectionWriter::write_u32(uint32_t v) {
  std::byte b[4];
  store_u32_le(b, v);
  return write(b, sizeof b);
}

Result<void> SectionWriter::write_u64(uint64_t v) {
  std::byte b[8];
  store_u64_le(b, v);
  return write(b, sizeof b);
}

Result<void> SectionWriter::flush() {
  size_t done = 0;
  // pwrite may write fewer bytes than asked, so this loops until all are out and retries on EINTR.
  while (done < used_) {
    const ssize_t n =
        ::pwrite(fd_, buffer_.get() + done, used_ - done, static_cast<off_t>(offset_ + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    done += static_cast<size_t>(n);
  }
  // Advances only after the whole buffer is out; on failure, used_ and offset_ stay, and a retry
  // rewrites the same bytes at the same offsets.
  offset_ += used_;
  used_ = 0;
  return {};
}

}  // namespace mirta::token_dictionary
