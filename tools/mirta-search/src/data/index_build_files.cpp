/*
 * Writes one index file under a temporary name and renames it, the way the dictionary build does,
 * and wraps a one-file build with its timing and log lines. write_by_rename creates the file with
 * O_EXCL in the index's directory and lets the caller write it. It then checks that no source
 * mapping was cut short, syncs and renames, and its guard removes the temporary file on any return
 * before the rename. add_logged runs the build, logs its outcome, and tells a stop apart from a
 * failure.
 */
#include "data/index_build_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "base/file_handle.h"
#include "base/scope_exit.h"
#include "log/log.h"

namespace mirta {

Result<void> write_by_rename(IndexView& view, const std::string& path, const StopCheck& check,
                             std::span<const std::shared_ptr<const MappedFile>> read,
                             const std::function<Result<void>(int)>& write) {
  static std::atomic<uint64_t> counter{0};
  // Same shape as the dictionary build's temporary names: path, ".tmp-", pid, '-', a per-process
  // counter.
  const std::string temp = view.relative(path + ".tmp-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(counter.fetch_add(1)));
  if (view.dir_fd() < 0) return Error::from_errno(view.dir_errno()).context("open index directory");
  const int fd =
      ::openat(view.dir_fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return Error::from_errno(errno).context("create " + lossy_utf8(path));
  FileHandle file(fd);
  bool named = false;
  const ScopeExit unlink_unless_named([&] {
    if (!named) ::unlinkat(view.dir_fd(), temp.c_str(), 0);
  });

  // A stop may be why the write failed; asked first, its error passes unchanged.
  if (auto r = write(fd); !r) {
    if (auto stop = check()) return std::move(*stop);
    return std::move(r).error().context("write " + lossy_utf8(path));
  }
  for (const auto& f : read) {
    if (f->damaged()) return Error("an index file was cut short while read");
  }
  // On disk before it is named: a crash must not leave a named file cut short.
  if (::fdatasync(file.fd()) != 0 || ::close(file.release()) != 0)
    return Error::from_errno(errno).context("write " + lossy_utf8(path));
  // The last chance to stop before the file is named; the guard then removes the temporary file.
  if (auto stop = check()) return std::move(*stop);
  if (::renameat(view.dir_fd(), temp.c_str(), view.dir_fd(), view.relative(path).c_str()) != 0)
    return Error::from_errno(errno).context("rename into " + lossy_utf8(path));
  named = true;
  return {};
}

std::string seconds_since(std::chrono::steady_clock::time_point start) {
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", took.count());
  return text;
}

std::string failure_text(std::string prefix, const Error& error) {
  for (const std::string& m : error.chain()) prefix += m + ": ";
  // Each message is followed by ": ", and the last separator is cut. Example: prefix "P: " with
  // messages "a" and "b" gives "P: a: b".
  prefix.resize(prefix.size() - 2);
  return prefix;
}

std::optional<bool> add_logged(IndexView& view, const char* built, const char* failed,
                               const StopCheck& check, const std::function<Result<bool>()>& build) {
  const std::string dir = lossy_utf8(view.lexical_bucket_dir());
  const auto start = std::chrono::steady_clock::now();
  auto done = build();
  if (done) {
    // A build that returns false had nothing to do and logs nothing.
    if (*done) log::info(built, {{"dir", dir}, {"seconds", seconds_since(start)}});
    return *done;
  }
  // A failure while the check reports a stop is taken as the stop and not logged.
  if (check()) return std::nullopt;
  log::emit(log::Level::kError, log::kTarget, failure_text(failed, done.error()), {{"dir", dir}});
  return false;
}

}  // namespace mirta
