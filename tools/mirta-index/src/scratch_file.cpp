/*
 * Creates scratch files with no directory entry and moves whole buffers to and from them at
 * explicit offsets, looping over short transfers and retrying when interrupted. pread and pwrite
 * leave the file offset alone, so callers address data only by offset.
 */
#include "scratch_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

namespace mirta::index {

Result<FileHandle> create_scratch_file(const std::string& dir) {
  // O_TMPFILE opens the directory itself and yields a file without a name; where it is
  // unsupported, the call fails with EOPNOTSUPP or EISDIR.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string path = dir + "/.scratch-XXXXXX";
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    // Unlinking at once leaves only the descriptor, so the file disappears when the descriptor
    // closes.
    if (fd >= 0) ::unlink(path.c_str());
  }
  if (fd < 0) return Error::from_errno(errno).context("create a scratch file in " + dir);
  return FileHandle(fd);
}

Result<void> write_scratch(int fd, const void* data, size_t size, uint64_t offset) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::from_errno(errno).context("write the scratch file");
    p += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return {};
}

Result<void> read_scratch(int fd, void* data, size_t size, uint64_t offset) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::from_errno(errno).context("read the scratch file");
    // A zero-byte read before size is reached means the file ends early; without this check the
    // loop would never end.
    if (n == 0) return Error("the scratch file is shorter than written");
    p += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return {};
}

}  // namespace mirta::index
