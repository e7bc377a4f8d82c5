/*
 * Buffers bytes in memory and writes them to the file descriptor only when the buffer fills or on
 * close, turning each failing system call into an Error that names the path. create opens the
 * file, the write methods fill the buffer, and close flushes it and gives up the descriptor; size
 * counts every byte accepted, so callers use it as the file offset of the next byte they write.
 */
#include "file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/little_endian.h"

namespace mirta::index {

Result<FileWriter> FileWriter::create(const std::string& path, size_t buffer_size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Error::from_errno(errno).context("create " + path);
  return FileWriter(fd, path, buffer_size);
}

FileWriter::FileWriter(int fd, std::string path, size_t buffer_size)
    : fd_(fd), path_(std::move(path)), buffer_(new char[buffer_size]), capacity_(buffer_size) {}

FileWriter::FileWriter(FileWriter&& other) noexcept
    : fd_(other.fd_),
      path_(std::move(other.path_)),
      buffer_(std::move(other.buffer_)),
      capacity_(other.capacity_),
      used_(other.used_),
      written_(other.written_) {
  // -1 tells the destructor of the moved-from writer that it owns no descriptor.
  other.fd_ = -1;
}

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Error FileWriter::failure(std::string_view what, int errnum) const {
  return Error::from_errno(errnum).context(std::string(what) + " " + path_);
}

Result<void> FileWriter::flush() {
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop runs until the whole buffer is out; an
  // interrupted call is retried.
  while (done < used_) {
    const ssize_t n = ::write(fd_, buffer_.get() + done, used_ - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure("write", errno);
    }
    done += static_cast<size_t>(n);
  }
  used_ = 0;
  return {};
}

Result<void> FileWriter::write(std::string_view bytes) {
  // Counted up front, so size() is the offset of these bytes in the file even while they still sit
  // in the buffer.
  written_ += bytes.size();
  while (!bytes.empty()) {
    // Flushes only a full buffer: with 64 KiB capacity, 150 KiB goes out as two full 64 KiB writes
    // and leaves 22 KiB buffered.
    if (used_ == capacity_) {
      if (auto r = flush(); !r) return r;
    }
    const size_t n = std::min(bytes.size(), capacity_ - used_);
    std::memcpy(buffer_.get() + used_, bytes.data(), n);
    used_ += n;
    bytes.remove_prefix(n);
  }
  return {};
}

Result<void> FileWriter::write_u16(uint16_t v) {
  char b[2];
  store_u16_le(b, v);
  return write({b, sizeof b});
}

Result<void> FileWriter::write_u32(uint32_t v) {
  char b[4];
  store_u32_le(b, v);
  return write({b, sizeof b});
}

Result<void> FileWriter::write_u64(uint64_t v) {
  char b[8];
  store_u64_le(b, v);
  return write({b, sizeof b});
}

Result<void> FileWriter::close() {
  if (auto r = flush(); !r) return r;
  const int fd = fd_;
  // Cleared before closing, so the destructor never closes it a second time, whatever close
  // returns.
  fd_ = -1;
  if (::close(fd) != 0) return failure("close", errno);
  return {};
}

}  // namespace mirta::index
