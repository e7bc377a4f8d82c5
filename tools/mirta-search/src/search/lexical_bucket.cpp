#include "search/lexical_bucket.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "base/utf8.h"
#include "search/file_io.h"

namespace mirta::search {
namespace {

constexpr uint32_t kFnvOffsetBasis = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;
constexpr size_t kIndexReadBuffer = 512 * 1024;
constexpr size_t kBucketReadBuffer = 2 * 1024 * 1024;
constexpr size_t kIndexWriteBuffer = 512 * 1024;
// Bytes of a ".bin" entry around its key: 2-byte key length, 4-byte count.
constexpr uint64_t kEntryKeyLengthSize = 2;
constexpr uint64_t kEntryCountSize = 4;

std::string bucket_path(const std::string& dir, uint32_t bucket, const char* extension) {
  char name[48];
  std::snprintf(name, sizeof name, "core-search-lexical-b%03u.%s", bucket, extension);
  if (dir.empty()) return name;
  std::string path = dir;
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

bool path_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The open index file, nullopt when it is absent even after a build attempt.
Result<std::optional<FileHandle>> open_or_build_index(const std::string& bin_path,
                                                      const std::string& idx_path) {
  auto idx = open_for_reading(idx_path);
  if (idx) return std::optional<FileHandle>(std::move(idx).value());
  if (path_exists(idx_path)) return std::move(idx).error();

  if (auto built = build_lexical_bucket_index(bin_path, idx_path); !built) return std::move(built).error();

  idx = open_for_reading(idx_path);
  if (idx) return std::optional<FileHandle>(std::move(idx).value());
  if (!path_exists(idx_path)) return std::optional<FileHandle>();
  return std::move(idx).error();
}

// Offset of the token's entry in the ".bin" file, nullopt when the index lacks it.
Result<std::optional<uint64_t>> find_in_index(int idx_fd, std::string_view token) {
  thread_local std::vector<std::byte> buffer(kIndexReadBuffer);
  BufferedReader reader(idx_fd, buffer);
  while (true) {
    auto key_length = reader.read_u16_le();
    if (!key_length) return std::optional<uint64_t>();  // end of the index: absent
    auto key = reader.take(*key_length);
    if (!key) return std::move(key).error();
    const bool match = key->size() == token.size() && std::memcmp(key->data(), token.data(), token.size()) == 0;
    auto offset = reader.read_u64_le();
    if (!offset) return std::move(offset).error();
    if (match) return std::optional<uint64_t>(*offset);
  }
}

// Reads the entry at `offset` of the ".bin" file: empty when its key is not the token.
// The count is checked against the file size first, so a corrupt count fails as a
// short read instead of allocating for it.
Result<void> read_entry_at(const std::string& bin_path, uint64_t offset, std::string_view token,
                           std::vector<uint32_t>& postings) {
  postings.clear();
  auto bin = open_for_reading(bin_path);
  if (!bin) return std::move(bin).error();
  auto size = bin->size();
  if (!size) return std::move(size).error();

  std::byte head_bytes[kEntryKeyLengthSize + 65535 + kEntryCountSize];
  const size_t want = std::min<size_t>(sizeof head_bytes, kEntryKeyLengthSize + token.size() + kEntryCountSize);
  auto got = pread_upto(bin->fd(), offset, std::span(head_bytes, want));
  if (!got) return std::move(got).error();
  if (*got < kEntryKeyLengthSize) return Error(kShortRead);

  const uint64_t key_length = load_u16_le(head_bytes);
  const uint64_t key_end = offset + kEntryKeyLengthSize + key_length;
  if (key_length != token.size()) {
    // The key must still be readable whole before it counts as a different key.
    if (*size < key_end) return Error(kShortRead);
    return {};
  }
  if (*got < kEntryKeyLengthSize + key_length) return Error(kShortRead);
  if (std::memcmp(head_bytes + kEntryKeyLengthSize, token.data(), token.size()) != 0) return {};
  if (*got < want) return Error(kShortRead);

  const uint64_t count = load_u32_le(head_bytes + kEntryKeyLengthSize + key_length);
  const uint64_t postings_start = key_end + kEntryCountSize;
  const uint64_t available = *size > postings_start ? *size - postings_start : 0;
  if (count * sizeof(uint32_t) > available) return Error(kShortRead);

  postings.resize(count);
  auto read = pread_exact(bin->fd(), postings_start, std::as_writable_bytes(std::span(postings)));
  if (!read) {
    postings.clear();
    return std::move(read).error();
  }
  return {};
}

// Removes a temporary file unless released.
class TempFileGuard {
 public:
  explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
  ~TempFileGuard() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  void release() { path_.clear(); }

 private:
  std::string path_;
};

std::string temporary_index_path(const std::string& idx_path) {
  static std::atomic<uint64_t> counter{0};
  return idx_path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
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
    std::byte length_bytes[2];
    std::memcpy(length_bytes, &k, sizeof k);
    if (auto w = writer.write(length_bytes); !w) return w;

    auto key = reader.take(k);
    if (!key) return std::move(key).error();
    if (auto w = writer.write(*key); !w) return w;

    auto count = reader.read_u32_le();
    if (!count) return std::move(count).error();
    std::byte offset_bytes[8];
    std::memcpy(offset_bytes, &offset, sizeof offset);
    if (auto w = writer.write(offset_bytes); !w) return w;

    const uint64_t postings_size = uint64_t{*count} * sizeof(uint32_t);
    if (auto s = reader.skip(postings_size); !s) return s;
    offset += kEntryKeyLengthSize + k + kEntryCountSize + postings_size;
  }
  return writer.flush();
}

}  // namespace

uint32_t lexical_bucket_for_token(std::string_view token) {
  uint32_t hash = kFnvOffsetBasis;
  for (const char c : token) {
    hash ^= static_cast<uint8_t>(c);
    hash *= kFnvPrime;
  }
  return hash & (kLexicalBucketCount - 1);
}

std::string lexical_bucket_bin_path(const std::string& dir, uint32_t bucket) {
  return bucket_path(dir, bucket, "bin");
}

std::string lexical_bucket_idx_path(const std::string& dir, uint32_t bucket) {
  return bucket_path(dir, bucket, "idx");
}

Result<void> build_lexical_bucket_index(const std::string& bin_path, const std::string& idx_path) {
  auto bin = open_for_reading(bin_path);
  if (!bin) return std::move(bin).error().context("open " + lossy_utf8(bin_path));

  // Concurrent builders each write their own file; rename makes the index appear whole.
  const std::string tmp_path = temporary_index_path(idx_path);
  const int tmp_fd = ::open(tmp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (tmp_fd < 0) return Error::from_errno(errno);
  FileHandle tmp(tmp_fd);
  TempFileGuard guard(tmp_path);

  if (auto copied = copy_index_entries(bin->fd(), tmp.fd()); !copied) return copied;
  if (::close(tmp.release()) != 0) return Error::from_errno(errno);
  if (::rename(tmp_path.c_str(), idx_path.c_str()) != 0) return Error::from_errno(errno);
  guard.release();
  return {};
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
  out.clear();
  const uint32_t bucket = lexical_bucket_for_token(token);
  const std::string bin_path = lexical_bucket_bin_path(lexical_bucket_dir, bucket);
  const std::string idx_path = lexical_bucket_idx_path(lexical_bucket_dir, bucket);

  auto idx = open_or_build_index(bin_path, idx_path);
  if (!idx) return std::move(idx).error();
  if (!idx->has_value()) return {};

  auto offset = find_in_index((*idx)->fd(), token);
  if (!offset) return std::move(offset).error();
  if (!offset->has_value()) return {};
  return read_entry_at(bin_path, **offset, token, out);
}

}  // namespace mirta::search
