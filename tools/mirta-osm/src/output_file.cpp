/*
 * Wraps a stdio FILE* with a 1 MiB full buffer, turning each open, write, flush and close failure
 * into an error naming the path.
 */
#include "output_file.h"

#include <cerrno>

namespace mirta::osm {
namespace {
constexpr size_t kBufferBytes = 1 << 20;
}

Result<OutputFile> OutputFile::create(const std::string& path) {
  // The "e" mode flag is the glibc extension for close-on-exec, so spawned programs do not inherit
  // the descriptor.
  std::FILE* file = std::fopen(path.c_str(), "wbe");
  if (file == nullptr) return Error::from_errno(errno).context("Failed to create " + path);
  std::setvbuf(file, nullptr, _IOFBF, kBufferBytes);
  return OutputFile(file, path);
}

OutputFile::~OutputFile() {
  if (file_ != nullptr) std::fclose(file_);
}

Result<void> OutputFile::write(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    return Error::from_errno(errno).context("Failed to write " + path_);
  }
  return {};
}

// file_ is cleared first so the destructor never closes the file twice. The flush errno is saved
// because fclose may overwrite errno. It is reported when the flush failed; otherwise fclose's
// errno is used.
Result<void> OutputFile::close() {
  std::FILE* file = file_;
  file_ = nullptr;
  const bool flushed = std::fflush(file) == 0;
  const int flush_errno = errno;
  if (std::fclose(file) != 0 || !flushed) {
    return Error::from_errno(flushed ? errno : flush_errno).context("Failed to write " + path_);
  }
  return {};
}

}  // namespace mirta::osm
