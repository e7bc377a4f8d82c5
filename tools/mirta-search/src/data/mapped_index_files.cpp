/*
 * Maps an index's files through one descriptor of the directory that holds them, so paths resolve
 * inside that directory even after another is renamed over its path. IndexFileCache::view works
 * out that root from the three paths and opens it with O_PATH. It shares one IndexDir among views
 * while the path still shows the same device and inode. IndexDir keeps the latest mapping of each
 * relative path and hands it out again while the file's identity is unchanged. A directory that
 * failed to open is kept as its errno, which later calls report.
 */
#include "data/mapped_index_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "base/file_handle.h"

namespace mirta {

class IndexDir {
 public:
  IndexDir(std::string root, int open_errno) : root_(std::move(root)), open_errno_(open_errno) {}
  IndexDir(std::string root, FileHandle fd, const struct stat& st)
      : root_(std::move(root)), fd_(std::move(fd)), device_(st.st_dev), inode_(st.st_ino) {}

  const std::string& root() const { return root_; }
  int fd() const { return fd_.fd(); }
  int open_errno() const { return open_errno_; }
  // A directory that failed to open never matches, so the cache opens it afresh the next time.
  bool is(const std::string& root, const struct stat& st) const {
    return fd_.is_open() && root == root_ && st.st_dev == device_ && st.st_ino == inode_;
  }

  // The kept mapping of `relative` if it still shows the file `id` describes.
  std::shared_ptr<const MappedFile> find(const std::string& relative, const FileIdentity& id) {
    const std::lock_guard lock(mutex_);
    auto it = files_.find(relative);
    if (it == files_.end() || !(it->second->identity() == id)) return nullptr;
    return it->second;
  }
  // The old mapping of the path, if any, lives on in the requests that hold it.
  void keep(const std::string& relative, std::shared_ptr<const MappedFile> file) {
    const std::lock_guard lock(mutex_);
    files_[relative] = std::move(file);
  }

 private:
  std::string root_;
  FileHandle fd_;
  int open_errno_ = 0;
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const MappedFile>> files_;
};

namespace {

struct Root {
  std::string path;
  size_t components = 0;
  // Paths are used as given, relative ones against the working directory.
  bool is_cwd = true;
};

// Empty components from repeated or trailing slashes are skipped: "/a//b/" gives a and b.
std::vector<std::string_view> components_of(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    if (i > start) out.push_back(path.substr(start, i - start));
  }
  return out;
}

// The deepest directory holding the two files and the bucket directory: the directory
// an index build swaps as a whole.
Root index_root(const std::string& docs_path, const std::string& text_path,
                const std::string& bucket_dir) {
  const bool absolute = !docs_path.empty() && docs_path.front() == '/';
  for (const std::string* p : {&text_path, &bucket_dir}) {
    // A mix of absolute and relative paths shares no directory, so the paths are then used against
    // the working directory.
    if ((!p->empty() && p->front() == '/') != absolute) return Root{".", 0, true};
  }
  auto docs = components_of(docs_path);
  auto text = components_of(text_path);
  // The docs and text paths name files, so only their directories count; the bucket path is a
  // directory itself.
  if (!docs.empty()) docs.pop_back();
  if (!text.empty()) text.pop_back();
  const auto bucket = components_of(bucket_dir);
  // Example: "/idx/a/docs", "/idx/a/text" and "/idx/a/lex" share idx and a, so the root is
  // "/idx/a" with 2 components.
  size_t k = 0;
  while (k < docs.size() && k < text.size() && k < bucket.size() && docs[k] == text[k] &&
         docs[k] == bucket[k])
    ++k;
  // Relative paths with nothing in common fall back to the working directory; absolute ones keep
  // "/" as the root.
  if (k == 0 && !absolute) return Root{".", 0, true};
  Root root{absolute ? "/" : "", k, false};
  for (size_t i = 0; i < k; ++i) {
    if (i > 0) root.path += '/';
    root.path += docs[i];
  }
  return root;
}

}  // namespace

FileIdentity FileIdentity::of(const struct stat& st) {
  // Size and modification time, to the nanosecond, make a file rewritten in place count as a new
  // file.
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                      static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                      static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

Result<std::shared_ptr<const MappedFile>> MappedFile::map(int fd, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return Error::from_errno(EISDIR);
  const size_t size = static_cast<size_t>(st.st_size);
  const std::byte* data = nullptr;
  // An empty file is not mapped; its data stays null with size 0.
  if (size > 0) {
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return Error::from_errno(errno);
    data = static_cast<const std::byte*>(p);
  }
  return std::shared_ptr<const MappedFile>(new MappedFile(data, size, FileIdentity::of(st)));
}

Result<std::shared_ptr<const MappedFile>> MappedFile::open(const std::string& path) {
  auto file = open_for_reading(path);
  if (!file) return std::move(file).error();
  struct stat st;
  if (::fstat(file->fd(), &st) != 0) return Error::from_errno(errno);
  return map(file->fd(), st);
}

MappedFile::~MappedFile() {
  guard_.release();
  if (data_ != nullptr) ::munmap(const_cast<std::byte*>(data_), size_);
}

Result<std::shared_ptr<const MappedFile>> IndexView::file(const std::string& path) {
  if (dir_->fd() < 0) return Error::from_errno(dir_->open_errno());
  const std::string rel = relative(path);
  struct stat st;
  if (::fstatat(dir_->fd(), rel.c_str(), &st, 0) != 0) return Error::from_errno(errno);
  // A kept mapping is reused only while the identity matches; otherwise the file is opened and
  // mapped anew.
  if (auto kept = dir_->find(rel, FileIdentity::of(st))) return kept;

  const int fd = ::openat(dir_->fd(), rel.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::from_errno(errno);
  const FileHandle handle(fd);
  // The open file's own metadata: the path may have been replaced since the check.
  if (::fstat(fd, &st) != 0) return Error::from_errno(errno);
  auto mapped = MappedFile::map(fd, st);
  if (!mapped) return std::move(mapped).error();
  // Replaces any kept mapping of the path; holders of the old one keep it alive.
  dir_->keep(rel, *mapped);
  return mapped;
}

bool IndexView::exists(const std::string& path) const {
  if (dir_->fd() < 0) return false;
  struct stat st;
  return ::fstatat(dir_->fd(), relative(path).c_str(), &st, 0) == 0;
}

int IndexView::dir_fd() const { return dir_->fd(); }

int IndexView::dir_errno() const { return dir_->open_errno(); }

std::string IndexView::relative(const std::string& path) const {
  // Example: with root "/idx/a" (2 components), "/idx/a/lex/f" gives "lex/f", and "/idx/a" itself
  // gives ".".
  if (root_is_cwd_) return path;
  size_t i = 0;
  for (size_t k = 0; k < root_components_; ++k) {
    while (i < path.size() && path[i] == '/') ++i;
    while (i < path.size() && path[i] != '/') ++i;
  }
  while (i < path.size() && path[i] == '/') ++i;
  return i < path.size() ? path.substr(i) : std::string(".");
}

bool IndexView::is_current() const {
  struct stat st;
  // A path that cannot be stat'ed counts as current only for a view whose directory never opened
  // either.
  if (::stat(root_.c_str(), &st) != 0) return dir_->fd() < 0;
  return dir_->is(root_, st);
}

IndexFileCache::IndexFileCache() = default;
IndexFileCache::~IndexFileCache() = default;

IndexView IndexFileCache::view(const std::string& docs_path, const std::string& text_path,
                               const std::string& lexical_bucket_dir,
                               index_format::SearchDocLayout docs_layout) {
  IndexView view;
  view.docs_path_ = docs_path;
  view.text_path_ = text_path;
  view.lexical_bucket_dir_ = lexical_bucket_dir;
  view.docs_layout_ = docs_layout;
  Root root = index_root(docs_path, text_path, lexical_bucket_dir);
  view.root_ = std::move(root.path);
  view.root_components_ = root.components;
  view.root_is_cwd_ = root.is_cwd;

  struct stat st;
  // Stat'ed first, so that a view of the directory already held is served without opening it
  // again.
  if (::stat(view.root_.c_str(), &st) != 0) {
    // A directory that fails is not put in current_, so the next view tries again.
    view.dir_ = std::make_shared<IndexDir>(view.root_, errno);
    return view;
  }
  {
    const std::lock_guard lock(mutex_);
    if (current_ && current_->is(view.root_, st)) {
      view.dir_ = current_;
      return view;
    }
  }
  // O_PATH is enough, as the descriptor only anchors the *at calls made relative to it.
  const int fd = ::open(view.root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    view.dir_ = std::make_shared<IndexDir>(view.root_, errno);
    return view;
  }
  FileHandle handle(fd);
  // The identity kept is that of the directory opened, which may differ from the one stat'ed above
  // if it was swapped meanwhile.
  if (::fstat(fd, &st) != 0) {
    view.dir_ = std::make_shared<IndexDir>(view.root_, errno);
    return view;
  }
  auto dir = std::make_shared<IndexDir>(view.root_, std::move(handle), st);
  const std::lock_guard lock(mutex_);
  // Another request may have opened the same directory meanwhile: share one.
  if (current_ && current_->is(view.root_, st)) {
    view.dir_ = current_;
  } else {
    current_ = dir;
    view.dir_ = std::move(dir);
  }
  return view;
}

}  // namespace mirta
