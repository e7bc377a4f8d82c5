#include "data/read_text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/utf8.h"
#include "json/huge_pages.h"

namespace mirta {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<std::string> read_text_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Error::from_errno(errno);
  struct stat st;
  size_t capacity = ::fstat(fd.get(), &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  std::string data;
  data.reserve(capacity + 1);  // one spare byte shows the end without another read
  json::advise_huge_pages(data.data(), data.capacity());
  data.resize(capacity + 1);
  size_t size = 0;
  for (;;) {
    if (size == data.size()) data.resize(data.size() * 2 + 4096);
    const ssize_t n = ::read(fd.get(), data.data() + size, data.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    if (n == 0) break;
    size += static_cast<size_t>(n);
  }
  data.resize(size);
  if (!is_valid_utf8(data)) return Error("stream did not contain valid UTF-8");
  return data;
}

}  // namespace mirta
