/*
 * Reads a whole file into a string, then rejects it if it is not valid UTF-8. The buffer is sized
 * from fstat, but the loop reads until end of file, so a file whose reported size is zero or wrong
 * is still read in full.
 */
#include "data/read_text_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/file_handle.h"
#include "base/utf8.h"
#include "json/huge_pages.h"

namespace mirta {

Result<std::string> read_text_file(const std::string& path) {
  auto file = open_for_reading(path);
  if (!file) return std::move(file).error();
  const int fd = file->fd();
  struct stat st;
  // A failed fstat or a size of zero gives capacity 0, so the first pass reads into a single spare
  // byte.
  size_t capacity = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  std::string data;
  data.reserve(capacity + 1);  // one spare byte shows the end without another read
  json::advise_huge_pages(data.data(), data.capacity());
  data.resize(capacity + 1);
  size_t size = 0;
  for (;;) {
    // When the buffer is full it grows to twice its size plus 4096. For example, a size of 1
    // becomes 4098.
    if (size == data.size()) data.resize(data.size() * 2 + 4096);
    const ssize_t n = ::read(fd, data.data() + size, data.size() - size);
    if (n < 0) {
      // An interrupted read is retried without losing the bytes already read.
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    if (n == 0) break;
    size += static_cast<size_t>(n);
  }
  // Trims the buffer to the bytes actually read.
  data.resize(size);
  if (!is_valid_utf8(data)) return Error("stream did not contain valid UTF-8");
  return data;
}

}  // namespace mirta
