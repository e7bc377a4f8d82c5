#include "data/read_text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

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

// Length of the well-formed multi-byte sequence at `p`, or 0.
size_t sequence_length(const unsigned char* p, const unsigned char* end) {
  const unsigned b0 = p[0];
  size_t need;
  unsigned lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    lo = b0 == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
    hi = b0 == 0xED ? 0x9F : 0xBF;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    lo = b0 == 0xF0 ? 0x90 : 0x80;
    hi = b0 == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (static_cast<size_t>(end - p) < need || p[1] < lo || p[1] > hi) return 0;
  for (size_t k = 2; k < need; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
  }
  return need;
}

}  // namespace

bool is_utf8_text(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    // Skip ASCII sixteen bytes at a time.
    while (end - p >= 16) {
      uint64_t a, b;
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + 8, 8);
      if (((a | b) & 0x8080808080808080ULL) != 0) break;
      p += 16;
    }
    if (p == end) break;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const size_t n = sequence_length(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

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
  if (!is_utf8_text(data)) return Error("stream did not contain valid UTF-8");
  return data;
}

}  // namespace mirta
