// The lexical index as the search reads it: 256 buckets chosen by FNV-1a of a token, each
// a ".bin" file of (key, ascending document numbers) entries and a ".idx" file of (key,
// offset) entries (layout in index_format/lexical_bucket_format.h).
// A missing ".idx" is built on first use and left on disk. Safe to call from many
// threads at once, also for the same bucket: builds are published by an atomic rename.
// A request reads through its IndexView; the path forms open a view for one call.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "data/mapped_index_files.h"
#include "index_format/lexical_bucket_format.h"

namespace mirta::search {

using index_format::kLexicalBucketCount;
using index_format::lexical_bucket_for_token;

// "core-search-lexical-bNNN.bin" / ".idx" joined to `dir`.
std::string lexical_bucket_bin_path(const std::string& dir, uint32_t bucket);
std::string lexical_bucket_idx_path(const std::string& dir, uint32_t bucket);

// The document numbers stored for `token` (empty when the token is absent).
// Errors: "open {bin path}" when a missing index cannot be built for want of the
// ".bin"; otherwise the OS text or "failed to fill whole buffer".
Result<std::vector<uint32_t>> read_token_postings(const std::string& lexical_bucket_dir,
                                                  std::string_view token);

// As read_token_postings, filling `out` (its capacity is reused across calls).
Result<void> read_token_postings_into(const std::string& lexical_bucket_dir, std::string_view token,
                                      std::vector<uint32_t>& out);

// The same, from the bucket files of `view` (its `lexical_bucket_dir`).
Result<std::vector<uint32_t>> read_token_postings(IndexView& view, std::string_view token);
Result<void> read_token_postings_into(IndexView& view, std::string_view token,
                                      std::vector<uint32_t>& out);

// A token's document numbers where its bucket file stores them: ascending 4-byte
// little-endian values, not necessarily aligned, read in place. Holds the mapping, so
// the values stay readable however the cache of kept files changes meanwhile.
class PostingsView {
 public:
  PostingsView() = default;
  PostingsView(std::shared_ptr<const MappedFile> file, const std::byte* values, size_t count)
      : file_(std::move(file)), values_(values), count_(count) {}

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  uint32_t operator[](size_t i) const {
    uint32_t v;
    std::memcpy(&v, values_ + i * sizeof v,
                sizeof v);  // the files are little-endian, as is the host
    return v;
  }
  // The values' bytes, in place.
  const std::byte* data() const { return values_; }
  // Appends the values to `out`, the first `most` of them at most.
  void append_to(std::vector<uint32_t>& out, size_t most = SIZE_MAX) const;
  // Whether the file was cut short in place; values read before then may be wrong.
  bool damaged() const { return file_ != nullptr && file_->damaged(); }

 private:
  std::shared_ptr<const MappedFile> file_;
  const std::byte* values_ = nullptr;
  size_t count_ = 0;
};

// The postings of `token` as read_token_postings finds them (same errors), without
// copying them out of the mapping. Check damaged() once the values have been read.
Result<PostingsView> find_token_postings(IndexView& view, std::string_view token);

// Creates or replaces `idx_path` from `bin_path`. The file appears complete or not at
// all (written under a temporary name in the same directory, then renamed).
Result<void> build_lexical_bucket_index(const std::string& bin_path, const std::string& idx_path);
// The same inside `view`'s directory (both paths under its `lexical_bucket_dir`).
Result<void> build_lexical_bucket_index(IndexView& view, const std::string& bin_path,
                                        const std::string& idx_path);

}  // namespace mirta::search
