/*
 * Closing, sizing and opening of descriptors for FileHandle; failures become kIo errors from
 * errno.
 */
#include "base/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mirta {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Without this guard a self-move would close the descriptor and then keep it.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    // Set to -1 so the moved-from handle's destructor closes nothing.
    other.fd_ = -1;
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

Result<uint64_t> FileHandle::size() const {
  struct stat st;
  // A handle holding -1 fails here, as fstat refuses that descriptor.
  if (::fstat(fd_, &st) != 0) return Error::from_errno(errno);
  return static_cast<uint64_t>(st.st_size);
}

Result<FileHandle> open_for_reading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::from_errno(errno);
  return FileHandle(fd);
}

}  // namespace mirta
