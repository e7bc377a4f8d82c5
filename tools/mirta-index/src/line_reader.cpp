/*
 * Splits a byte stream into lines through one growing buffer: next searches the unread part for
 * '\n' and, when none is there, calls fill to compact the buffer and read more, until the input
 * ends. begin_ and end_ bound the unread bytes, scanned_ remembers how much of them was already
 * searched, and consumed_ counts the bytes handed out, for progress reports.
 */
#include "line_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mirta::index {
namespace {

constexpr size_t kReadBuffer = 4 * 1024 * 1024;

}  // namespace

Result<LineReader> LineReader::open(const std::string& path) {
  int fd = 0;
  // Standard input is descriptor 0 and is never closed here.
  const bool owned = path != "-";
  if (owned) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error::from_errno(errno).context("open " + path);
  }
  struct stat st {};
  // Pipes and other non-regular inputs report a total of 0.
  const uint64_t total =
      (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ? static_cast<uint64_t>(st.st_size) : 0;
  return LineReader(fd, owned, path, total);
}

LineReader::LineReader(int fd, bool owned, std::string path, uint64_t total)
    : fd_(fd), owned_(owned), path_(std::move(path)), total_(total), buffer_(kReadBuffer) {}

LineReader::LineReader(LineReader&& other) noexcept
    : fd_(other.fd_),
      owned_(other.owned_),
      path_(std::move(other.path_)),
      total_(other.total_),
      consumed_(other.consumed_),
      buffer_(std::move(other.buffer_)),
      begin_(other.begin_),
      end_(other.end_),
      scanned_(other.scanned_),
      eof_(other.eof_) {
  // The moved-from reader must not close the descriptor it shared.
  other.owned_ = false;
}

LineReader::~LineReader() {
  if (owned_) ::close(fd_);
}

// Moves the unread rest to the front (growing the buffer for a very long line) and
// reads more; returns the number of bytes read, 0 at the end of the input.
Result<size_t> LineReader::fill() {
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // A buffer filled by one unfinished line doubles, e.g. from 4 MiB to 8 MiB, so a line of any
  // length fits.
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno).context("read " + path_);
    }
    end_ += static_cast<size_t>(n);
    return static_cast<size_t>(n);
  }
}

Result<std::optional<std::string_view>> LineReader::next() {
  for (;;) {
    const char* start = buffer_.data() + begin_;
    // The search starts after the bytes already searched, so a long line read in several pieces is
    // scanned once.
    const void* nl = std::memchr(start + scanned_, '\n', end_ - begin_ - scanned_);
    if (nl != nullptr) {
      const auto len = static_cast<size_t>(static_cast<const char*>(nl) - start);
      begin_ += len + 1;
      consumed_ += len + 1;
      scanned_ = 0;
      return std::optional<std::string_view>(std::string_view(start, len));
    }
    // Set before fill, which moves the unread bytes to the front without changing their count.
    scanned_ = end_ - begin_;
    if (eof_) {
      // At the end, any rest without '\n' is one last line; an empty rest means there are no more
      // lines.
      if (begin_ == end_) return std::optional<std::string_view>();
      const std::string_view last(start, end_ - begin_);
      consumed_ += last.size();
      begin_ = end_;
      scanned_ = 0;
      return std::optional<std::string_view>(last);
    }
    auto n = fill();
    if (!n) return std::move(n).error();
    if (*n == 0) eof_ = true;
  }
}

}  // namespace mirta::index
