// The index files as one request sees them. A request takes an IndexView: the index
// directory (the deepest one holding every index file) is resolved once and each file
// is found relative to it, so a directory swapped by rename mid-request cannot mix two
// builds. Files are mapped whole, never read up front, and the mappings are kept across
// requests by the IndexFileCache; each request checks every file it uses once (one
// fstatat), and a file whose device, inode, size or modification time changed is mapped
// anew. Mappings are shared, so a request that started on replaced files keeps them
// readable until it ends. Index files must be replaced by rename, never rewritten in
// place: a file shrunk under a running request could not be read safely.
// IndexFileCache is thread-safe; an IndexView belongs to one request on one thread.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "base/result.h"
#include "data/bus_guard.h"
#include "index_format/search_doc_format.h"

namespace mirta {

// What must stay equal for a mapping to still show the file behind a path.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtime_sec = 0;
  int64_t mtime_nsec = 0;

  static FileIdentity of(const struct stat& st);
  bool operator==(const FileIdentity&) const = default;
};

// A read-only mapping of a whole regular file, as long as the file was when mapped.
// A file cut short in place while mapped reads as zeros where it is missing and marks
// the mapping damaged; readers check the mark once they have read.
class MappedFile {
 public:
  // Maps the open file `fd` described by `st`. Errors: the OS text.
  static Result<std::shared_ptr<const MappedFile>> map(int fd, const struct stat& st);
  // Opens and maps `path`. Errors: the OS text, without the path.
  static Result<std::shared_ptr<const MappedFile>> open(const std::string& path);

  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const std::byte> bytes() const { return {data_, size_}; }
  const FileIdentity& identity() const { return identity_; }
  // Whether the file lost pages that were read since the mapping was made.
  bool damaged() const { return guard_.damaged(); }

 private:
  MappedFile(const std::byte* data, size_t size, FileIdentity identity)
      : data_(data), size_(size), identity_(identity), guard_(data, size) {}

  const std::byte* data_;
  size_t size_;
  FileIdentity identity_;
  BusGuard guard_;
};

// One index directory as opened once, with the mappings of the files under it.
class IndexDir;

class IndexView {
 public:
  const std::string& docs_path() const { return docs_path_; }
  const std::string& text_path() const { return text_path_; }
  const std::string& lexical_bucket_dir() const { return lexical_bucket_dir_; }
  // The record the docs file holds.
  index_format::SearchDocLayout docs_layout() const { return docs_layout_; }

  // The current contents of the file at `path` (a path of the runtime, or one under
  // `lexical_bucket_dir`), mapped. Errors: the OS text, without the path.
  Result<std::shared_ptr<const MappedFile>> file(const std::string& path);
  // Whether the metadata of `path` can be read in this view.
  bool exists(const std::string& path) const;
  // The directory descriptor and the path relative to it, for the files the search
  // writes itself. A negative descriptor comes with the errno that stopped opening it.
  int dir_fd() const;
  int dir_errno() const;
  std::string relative(const std::string& path) const;
  // False once the index directory's path names another directory than this view's,
  // as after an index swapped in by rename.
  bool is_current() const;

 private:
  friend class IndexFileCache;

  std::string docs_path_;
  std::string text_path_;
  std::string lexical_bucket_dir_;
  index_format::SearchDocLayout docs_layout_;
  std::string root_;
  size_t root_components_ = 0;
  bool root_is_cwd_ = true;
  std::shared_ptr<IndexDir> dir_;
};

class IndexFileCache {
 public:
  IndexFileCache();
  ~IndexFileCache();

  // A view of the index made of these files and this bucket directory (each may be empty
  // or missing; the fault shows when the file is used), its docs file of `docs_layout`.
  IndexView view(const std::string& docs_path, const std::string& text_path,
                 const std::string& lexical_bucket_dir,
                 index_format::SearchDocLayout docs_layout = index_format::kNarrowDocs);

 private:
  std::mutex mutex_;
  std::shared_ptr<IndexDir> current_;  // the directory the last request saw
};

}  // namespace mirta
