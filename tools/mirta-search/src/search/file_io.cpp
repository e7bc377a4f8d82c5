/*
 * Reads and writes index files through a file descriptor and a byte buffer. take hands out exactly
 * n contiguous bytes, and the fixed-width readers decode them as little-endian. The span take
 * returns points into the buffer and holds only until the next take, which may move or grow it.
 * The writer gathers small writes and sends large ones directly, with write_all looping over
 * partial and interrupted writes.
 */
#include "search/file_io.h"

#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "base/little_endian.h"

namespace mirta::search {

static_assert(std::endian::native == std::endian::little,
              "index files are read in place as little-endian");

Result<std::span<const std::byte>> BufferedReader::take(size_t n) {
  if (end_ - begin_ < n) {
    // Keep the unread tail at the front so the n bytes end up contiguous.
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (buffer_.size() < n) buffer_.resize(n);
    // Each read asks for the buffer's whole free room, so it may bring more than n: with 4096
    // bytes of room and n = 8, one call can fill the buffer for later takes.
    while (end_ < n) {
      const ssize_t got = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
      if (got < 0) {
        if (errno == EINTR) continue;
        return Error::from_errno(errno);
      }
      if (got == 0) {
        begin_ = end_ = 0;  // a failed exact read leaves nothing usable behind
        return Error(kShortRead);
      }
      end_ += static_cast<size_t>(got);
    }
  }
  std::span<const std::byte> out(buffer_.data() + begin_, n);
  begin_ += n;
  return out;
}

Result<uint16_t> BufferedReader::read_u16_le() {
  auto bytes = take(2);
  if (!bytes) return std::move(bytes).error();
  return load_u16_le(bytes->data());
}

Result<uint32_t> BufferedReader::read_u32_le() {
  auto bytes = take(4);
  if (!bytes) return std::move(bytes).error();
  return load_u32_le(bytes->data());
}

Result<uint64_t> BufferedReader::read_u64_le() {
  auto bytes = take(8);
  if (!bytes) return std::move(bytes).error();
  return load_u64_le(bytes->data());
}

Result<void> BufferedReader::skip(uint64_t n) {
  const size_t buffered = end_ - begin_;
  if (n <= buffered) {
    begin_ += static_cast<size_t>(n);
    return {};
  }
  begin_ = end_ = 0;
  // The descriptor's offset already stands past the buffered bytes, so only the rest is sought:
  // skipping 100 with 30 buffered seeks 70.
  if (::lseek(fd_, static_cast<off_t>(n - buffered), SEEK_CUR) < 0) return Error::from_errno(errno);
  return {};
}

Result<void> BufferedWriter::write_all(const std::byte* data, size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd_, data, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    data += put;
    n -= static_cast<size_t>(put);
  }
  return {};
}

Result<void> BufferedWriter::write(std::span<const std::byte> bytes) {
  if (used_ + bytes.size() > buffer_.size()) {
    if (auto flushed = flush(); !flushed) return flushed;
    // After the flush the buffer is empty; bytes at least its size would not fit it and go
    // straight to the descriptor.
    if (bytes.size() >= buffer_.size()) return write_all(bytes.data(), bytes.size());
  }
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return {};
}

Result<void> BufferedWriter::flush() {
  const size_t n = used_;
  // used_ is zeroed before writing, so a failed write drops the buffered bytes instead of sending
  // them again later.
  used_ = 0;
  return write_all(buffer_.data(), n);
}

}  // namespace mirta::search
