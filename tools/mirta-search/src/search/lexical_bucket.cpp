#include "search/lexical_bucket.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include "base/file_handle.h"
#include "base/little_endian.h"
#include "base/utf8.h"
#include "search/file_io.h"

namespace mirta::search {

using namespace index_format;

namespace {

constexpr size_t kBucketReadBuffer = 2 * 1024 * 1024;
constexpr size_t kIndexWriteBuffer = 512 * 1024;

std::string bucket_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  std::string path = dir;
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

// The index file's bytes, nullopt when it is absent even after a build attempt.
Result<std::optional<std::shared_ptr<const MappedFile>>> open_or_build_index(
    IndexView& view, const std::string& bin_path, const std::string& idx_path) {
  using Found = std::optional<std::shared_ptr<const MappedFile>>;
  auto idx = view.file(idx_path);
  if (idx) return Found(std::move(idx).value());
  if (view.exists(idx_path)) {
    // Another request's build may have been renamed into place since the first look.
    idx = view.file(idx_path);
    if (idx) return Found(std::move(idx).value());
    return std::move(idx).error();
  }

  if (auto built = build_lexical_bucket_index(view, bin_path, idx_path); !built)
    return std::move(built).error();

  idx = view.file(idx_path);
  if (idx) return Found(std::move(idx).value());
  if (!view.exists(idx_path)) return Found();
  return std::move(idx).error();
}

// Offset of the token's entry in the ".bin" file, nullopt when the index lacks it.
// A key length that cannot be read whole ends the index; a cut key or offset is a
// short read.
Result<std::optional<uint64_t>> find_in_index(std::span<const std::byte> idx,
                                              std::string_view token) {
  size_t at = 0;
  while (idx.size() - at >= kKeyLengthSize) {
    const std::byte* entry = idx.data() + at;
    const size_t key_length = load_u16_le(entry);
    const size_t entry_size = idx_entry_size(key_length);
    if (idx.size() - at < entry_size) return Error(kShortRead);
    if (key_length == token.size() &&
        std::memcmp(entry + kKeyLengthSize, token.data(), token.size()) == 0) {
      return std::optional<uint64_t>(load_u64_le(entry + idx_entry_offset_at(key_length)));
    }
    at += entry_size;
  }
  return std::optional<uint64_t>();
}

// The entry at `offset` of the ".bin" file: where its values start and how many there
// are; nullopt when its key is not the token. Everything is checked against the file's
// size first, so a corrupt count fails as a short read instead of being trusted.
struct EntryValues {
  uint64_t start = 0;
  uint64_t count = 0;
};

Result<std::optional<EntryValues>> locate_entry_at(std::span<const std::byte> bin, uint64_t offset,
                                                   std::string_view token) {
  const uint64_t size = bin.size();
  // A position a seek could not reach fails as the seek would.
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
    return Error::from_errno(EINVAL);
  if (offset > size || size - offset < kKeyLengthSize) return Error(kShortRead);
  const std::byte* entry = bin.data() + offset;
  const uint64_t room = size - offset;
  const uint64_t key_length = load_u16_le(entry);
  // The key must be readable whole before it counts as a different key.
  if (room < bin_entry_count_at(key_length)) return Error(kShortRead);
  if (key_length != token.size() ||
      std::memcmp(entry + kKeyLengthSize, token.data(), token.size()) != 0) {
    return std::optional<EntryValues>();
  }
  if (room < bin_entry_docs_at(key_length)) return Error(kShortRead);

  const uint64_t count = load_u32_le(entry + bin_entry_count_at(key_length));
  if (room < bin_entry_size(key_length, count)) return Error(kShortRead);
  return std::optional<EntryValues>(EntryValues{offset + bin_entry_docs_at(key_length), count});
}

// Removes a temporary file unless released.
class TempFileGuard {
 public:
  TempFileGuard(int dir_fd, std::string path) : dir_fd_(dir_fd), path_(std::move(path)) {}
  ~TempFileGuard() {
    if (!path_.empty()) ::unlinkat(dir_fd_, path_.c_str(), 0);
  }
  void release() { path_.clear(); }

 private:
  int dir_fd_;
  std::string path_;
};

std::string temporary_index_path(const std::string& idx_path) {
  static std::atomic<uint64_t> counter{0};
  return idx_path + ".tmp-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1));
}

Result<void> copy_index_entries(int bin_fd, int idx_fd) {
  std::vector<std::byte> read_buffer(kBucketReadBuffer);
  std::vector<std::byte> write_buffer(kIndexWriteBuffer);
  BufferedReader reader(bin_fd, read_buffer);
  BufferedWriter writer(idx_fd, write_buffer);
  uint64_t offset = 0;
  while (true) {
    auto key_length = reader.read_u16_le();
    if (!key_length) break;  // normally the end of the ".bin" file
    const uint16_t k = *key_length;
    std::byte length_bytes[kKeyLengthSize];
    store_u16_le(length_bytes, k);
    if (auto w = writer.write(length_bytes); !w) return w;

    auto key = reader.take(k);
    if (!key) return std::move(key).error();
    if (auto w = writer.write(*key); !w) return w;

    auto count = reader.read_u32_le();
    if (!count) return std::move(count).error();
    std::byte offset_bytes[kBinOffsetSize];
    store_u64_le(offset_bytes, offset);
    if (auto w = writer.write(offset_bytes); !w) return w;

    // The document numbers are never read here.
    if (auto s = reader.skip(kDocNumberSize * uint64_t{*count}); !s) return s;
    offset += bin_entry_size(k, *count);
  }
  return writer.flush();
}

// The build, with both paths relative to `dir_fd`; `bin_path` names the ".bin" in errors.
Result<void> build_index_at(int dir_fd, const std::string& bin_path,
                            const std::string& bin_relative, const std::string& idx_relative) {
  const int bin_fd = ::openat(dir_fd, bin_relative.c_str(), O_RDONLY | O_CLOEXEC);
  if (bin_fd < 0) return Error::from_errno(errno).context("open " + lossy_utf8(bin_path));
  const FileHandle bin(bin_fd);

  // Concurrent builders each write their own file; rename makes the index appear whole.
  const std::string tmp_relative = temporary_index_path(idx_relative);
  const int tmp_fd =
      ::openat(dir_fd, tmp_relative.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (tmp_fd < 0) return Error::from_errno(errno);
  FileHandle tmp(tmp_fd);
  TempFileGuard guard(dir_fd, tmp_relative);

  if (auto copied = copy_index_entries(bin.fd(), tmp.fd()); !copied) return copied;
  if (::close(tmp.release()) != 0) return Error::from_errno(errno);
  if (::renameat(dir_fd, tmp_relative.c_str(), dir_fd, idx_relative.c_str()) != 0)
    return Error::from_errno(errno);
  guard.release();
  return {};
}

}  // namespace

std::string lexical_bucket_bin_path(const std::string& dir, uint32_t bucket) {
  return bucket_path(dir, lexical_bucket_file_name(bucket));
}

std::string lexical_bucket_idx_path(const std::string& dir, uint32_t bucket) {
  return bucket_path(dir, lexical_bucket_index_file_name(bucket));
}

Result<void> build_lexical_bucket_index(const std::string& bin_path, const std::string& idx_path) {
  return build_index_at(AT_FDCWD, bin_path, bin_path, idx_path);
}

Result<void> build_lexical_bucket_index(IndexView& view, const std::string& bin_path,
                                        const std::string& idx_path) {
  if (view.dir_fd() < 0) {
    return Error::from_errno(view.dir_errno()).context("open " + lossy_utf8(bin_path));
  }
  return build_index_at(view.dir_fd(), bin_path, view.relative(bin_path), view.relative(idx_path));
}

Result<std::vector<uint32_t>> read_token_postings(const std::string& lexical_bucket_dir,
                                                  std::string_view token) {
  std::vector<uint32_t> postings;
  if (auto read = read_token_postings_into(lexical_bucket_dir, token, postings); !read) {
    return std::move(read).error();
  }
  return postings;
}

Result<void> read_token_postings_into(const std::string& lexical_bucket_dir, std::string_view token,
                                      std::vector<uint32_t>& out) {
  // A view of its own: no mapping outlives the call.
  IndexFileCache files;
  IndexView view = files.view({}, {}, lexical_bucket_dir);
  return read_token_postings_into(view, token, out);
}

void PostingsView::append_to(std::vector<uint32_t>& out, size_t most) const {
  const size_t count = std::min(count_, most);
  const size_t old = out.size();
  out.resize(old + count);
  if (count > 0) std::memcpy(out.data() + old, values_, count * sizeof(uint32_t));
}

Result<PostingsView> find_token_postings(IndexView& view, std::string_view token) {
  const uint32_t bucket = lexical_bucket_for_token(token);
  const std::string bin_path = lexical_bucket_bin_path(view.lexical_bucket_dir(), bucket);
  const std::string idx_path = lexical_bucket_idx_path(view.lexical_bucket_dir(), bucket);

  auto idx = open_or_build_index(view, bin_path, idx_path);
  if (!idx) return std::move(idx).error();
  if (!idx->has_value()) return PostingsView();

  auto offset = find_in_index((**idx)->bytes(), token);
  if ((**idx)->damaged()) return Error(kShortRead);
  if (!offset) return std::move(offset).error();
  if (!offset->has_value()) return PostingsView();
  auto bin = view.file(bin_path);
  if (!bin) return std::move(bin).error();
  const std::span<const std::byte> bytes = (*bin)->bytes();
  auto entry = locate_entry_at(bytes, **offset, token);
  if ((*bin)->damaged()) return Error(kShortRead);
  if (!entry) return std::move(entry).error();
  if (!entry->has_value()) return PostingsView();
  return PostingsView(std::move(bin).value(), bytes.data() + (*entry)->start, (*entry)->count);
}

Result<void> read_token_postings_into(IndexView& view, std::string_view token,
                                      std::vector<uint32_t>& out) {
  out.clear();
  auto found = find_token_postings(view, token);
  if (!found) return std::move(found).error();
  found->append_to(out);
  if (found->damaged()) {
    out.clear();
    return Error(kShortRead);
  }
  return {};
}

Result<std::vector<uint32_t>> read_token_postings(IndexView& view, std::string_view token) {
  std::vector<uint32_t> postings;
  if (auto read = read_token_postings_into(view, token, postings); !read)
    return std::move(read).error();
  return postings;
}

}  // namespace mirta::search
