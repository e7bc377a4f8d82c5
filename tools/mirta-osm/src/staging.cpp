/*
 * Manages a hidden working directory created beside the output and later moved into the output's
 * place. create checks the output before making the directory. commit checks it again, then
 * renames, exchanges, or moves the old output aside and renames. The destructor deletes the
 * working directory unless done_ says it was handed over.
 */
#include "staging.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace mirta::osm {
namespace fs = std::filesystem;
namespace {

enum class Target { kMissing, kEmpty, kEarlierImport };

// Classifies the output as missing, an empty directory, or a directory holding both docs.jsonl and
// chargers.json; anything else is an error, so a commit never replaces unrelated data.
Result<Target> inspect(const std::string& output) {
  struct stat st {};
  if (::stat(output.c_str(), &st) != 0) {
    if (errno == ENOENT) return Target::kMissing;
    return Error::from_errno(errno).context("Failed to inspect " + output);
  }
  if (!S_ISDIR(st.st_mode))
    return Error::invalid_argument("Refusing to replace " + output + ": not a directory");
  std::error_code ec;
  if (fs::is_empty(output, ec)) return Target::kEmpty;
  if (fs::exists(fs::path(output) / "docs.jsonl", ec) &&
      fs::exists(fs::path(output) / "chargers.json", ec)) {
    return Target::kEarlierImport;
  }
  return Error::invalid_argument("Refusing to replace " + output +
                                 ": a non-empty directory that holds no earlier import");
}

Result<std::string> make_sibling(const std::string& output, const char* tag) {
  fs::path out(output);
  // A trailing slash, as in "/data/out/", leaves no filename, so the parent is taken; the sibling
  // then becomes "/data/.out.importing-XXXXXX" before mkdtemp fills in the Xs.
  if (!out.has_filename()) out = out.parent_path();
  const fs::path parent = out.parent_path();
  const std::string name = "." + out.filename().string() + tag + "XXXXXX";
  std::string path = parent.empty() ? name : (parent / name).string();
  // The directory is made in the output's parent so the later renames stay within one file system.
  if (::mkdtemp(path.data()) == nullptr)
    return Error::from_errno(errno).context("Failed to create " + path);
  // mkdtemp makes it private; the output should be as readable as a plain mkdir.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(path.c_str(), 0777 & ~mask);
  return path;
}

}  // namespace

Result<Staging> Staging::create(const std::string& output) {
  if (auto target = inspect(output); !target) return std::move(target).error();
  auto path = make_sibling(output, ".importing-");
  if (!path) return std::move(path).error();
  return Staging(output, std::move(*path));
}

Staging::Staging(Staging&& other) noexcept
    : output_(std::move(other.output_)), path_(std::move(other.path_)), done_(other.done_) {
  // The moved-from object is marked done so that its destructor leaves alone the directory now
  // owned here.
  other.done_ = true;
}

Staging::~Staging() {
  if (done_) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

Result<void> Staging::commit() {
  // The output is inspected again because it may have changed since create.
  auto target = inspect(output_);
  if (!target) return std::move(target).error();
  // An empty output directory is removed first; a missing or emptied output is then taken by a
  // plain rename.
  if (*target == Target::kEmpty && ::rmdir(output_.c_str()) != 0) {
    return Error::from_errno(errno).context("Failed to replace " + output_);
  }
  if (*target != Target::kEarlierImport) {
    if (::rename(path_.c_str(), output_.c_str()) != 0) {
      return Error::from_errno(errno).context("Failed to rename into " + output_);
    }
    done_ = true;
    return {};
  }
  // After the exchange the staging path holds the earlier import; the destructor removes it.
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, output_.c_str(), RENAME_EXCHANGE) == 0)
    return {};
  // EINVAL or ENOSYS means the exchange is not supported here. The fallback below moves the
  // earlier import into a fresh sibling, then moves the staging directory into place, so for a
  // moment the output name is absent.
  if (errno != EINVAL && errno != ENOSYS)
    return Error::from_errno(errno).context("Failed to replace " + output_);
  auto aside = make_sibling(output_, ".replaced-");
  if (!aside) return std::move(aside).error();
  if (::rename(output_.c_str(), aside->c_str()) != 0) {
    const int err = errno;
    ::rmdir(aside->c_str());
    return Error::from_errno(err).context("Failed to replace " + output_);
  }
  // If this rename fails, the earlier import is moved back before the error is reported.
  if (::rename(path_.c_str(), output_.c_str()) != 0) {
    const int err = errno;
    ::rename(aside->c_str(), output_.c_str());
    return Error::from_errno(err).context("Failed to rename into " + output_);
  }
  done_ = true;
  std::error_code ec;
  // Errors while removing the old import are ignored, since the new output is already in place.
  fs::remove_all(*aside, ec);
  return {};
}

}  // namespace mirta::osm
