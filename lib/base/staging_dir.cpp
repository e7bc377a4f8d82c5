#include "base/staging_dir.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace mirta {
namespace fs = std::filesystem;
namespace {

enum class OutputState { kMissing, kEmptyDir, kEarlierOutput };

Result<OutputState> output_state(const std::string& output, const StagingNames& names) {
  struct stat st {};
  if (::stat(output.c_str(), &st) != 0) {
    if (errno == ENOENT) return OutputState::kMissing;
    return Error::from_errno(errno).context("inspect " + output);
  }
  if (!S_ISDIR(st.st_mode))
    return Error::invalid_argument("refusing to replace " + output + ": not a directory");
  std::error_code ec;
  if (fs::is_empty(output, ec)) return OutputState::kEmptyDir;
  bool earlier = true;
  std::string missing;
  for (const std::string& file : names.output_files) {
    earlier = earlier && fs::exists(fs::path(output) / file, ec);
    missing += (missing.empty() ? "" : " and ") + file;
  }
  if (earlier) return OutputState::kEarlierOutput;
  return Error::invalid_argument("refusing to replace " + output +
                                 ": a non-empty directory without " + missing);
}

// mkdtemp makes the directory private; an output is as readable as the files in it.
void apply_default_mode(const std::string& dir) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(dir.c_str(), 0777 & ~mask);
}

std::string sibling_template(const std::string& output, const char* tag) {
  fs::path out(output);
  if (!out.has_filename()) out = out.parent_path();  // "dir/" names "dir"
  const fs::path parent = out.parent_path();
  const std::string name = "." + out.filename().string() + tag + "XXXXXX";
  return parent.empty() ? name : (parent / name).string();
}

Result<std::string> make_sibling_dir(const std::string& output, const char* tag) {
  std::string path = sibling_template(output, tag);
  if (::mkdtemp(path.data()) == nullptr) return Error::from_errno(errno).context("create " + path);
  apply_default_mode(path);
  return path;
}

}  // namespace

Result<StagingDir> StagingDir::create(const std::string& output, const StagingNames& names) {
  if (auto state = output_state(output, names); !state) return std::move(state).error();
  // A signal waits until the directory exists and is known to the cleanup.
  auto cleanup = InterruptCleanup::start();
  if (!cleanup) return std::move(cleanup).error();
  auto held = (*cleanup)->hold();
  auto path = make_sibling_dir(output, names.building_tag);
  if (!path) return std::move(path).error();
  (*cleanup)->set_path(held, *path);
  held.unlock();
  return StagingDir(output, std::move(*path), names, std::move(*cleanup));
}

StagingDir::StagingDir(StagingDir&& other) noexcept
    : output_(std::move(other.output_)),
      path_(std::move(other.path_)),
      names_(std::move(other.names_)),
      cleanup_(std::move(other.cleanup_)),
      committed_(other.committed_) {
  other.committed_ = true;
}

StagingDir::~StagingDir() {
  if (!committed_) {
    auto held = cleanup_->hold();
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  cleanup_.reset();
}

Result<void> StagingDir::commit() {
  // An interruption waits until the output is whole again, old or new.
  auto held = cleanup_->hold();
  auto state = output_state(output_, names_);
  if (!state) return std::move(state).error();
  if (*state == OutputState::kEmptyDir && ::rmdir(output_.c_str()) != 0) {
    return Error::from_errno(errno).context("replace " + output_);
  }
  if (*state != OutputState::kEarlierOutput) {
    if (::rename(path_.c_str(), output_.c_str()) != 0)
      return Error::from_errno(errno).context("rename into " + output_);
    committed_ = true;
    return {};
  }
  // Swap the finished build with the earlier output; the staging path then holds the
  // earlier output, which the destructor removes.
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, output_.c_str(), RENAME_EXCHANGE) == 0)
    return {};
  if (errno != EINVAL && errno != ENOSYS)
    return Error::from_errno(errno).context("replace " + output_);
  // No atomic exchange on this file system: move the earlier output aside first.
  auto aside = make_sibling_dir(output_, names_.aside_tag);
  if (!aside) return std::move(aside).error();
  if (::rename(output_.c_str(), aside->c_str()) != 0) {
    const int err = errno;
    ::rmdir(aside->c_str());
    return Error::from_errno(err).context("replace " + output_);
  }
  if (::rename(path_.c_str(), output_.c_str()) != 0) {
    const int err = errno;
    ::rename(aside->c_str(), output_.c_str());
    return Error::from_errno(err).context("rename into " + output_);
  }
  committed_ = true;
  // Removed by the interruption cleanup too, should one come now.
  cleanup_->set_path(held, *aside);
  held.unlock();
  std::error_code ec;
  fs::remove_all(*aside, ec);
  return {};
}

}  // namespace mirta
