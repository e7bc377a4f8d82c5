// The lexical index in memory while it is built: every distinct token with the
// ascending numbers of the documents that contain it, grouped by lexical bucket.
// Documents are numbered 0, 1, 2, ... in the order they are added. While documents are
// added, the token numbers of each (4 bytes per posting) are kept in memory, or, after
// spill_to, written to an unnamed file and read back once by finish(): the postings are
// then held once instead of twice. A build whose postings pass its memory budget cuts
// them into sorted runs on disk (cut_run) and merges those (posting_runs.h) instead of
// grouping them in memory. One thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_handle.h"
#include "base/result.h"
#include "core_search/word_positions.h"
#include "posting_runs.h"

namespace mirta::index {

class PostingTable {
 public:
  PostingTable();

  // From now on, writes the token stream to an unnamed file in `dir` (before the first
  // document). Errors: the OS text with the directory.
  // `chunk`: token numbers written at a time.
  Result<void> spill_to(const std::string& dir, size_t chunk = size_t{1} << 23);

  // Adds the next document with its distinct tokens (any order). A failure to spill is
  // kept and returned by finish().
  void add_document(std::span<const std::string_view> tokens);

  uint64_t document_count() const { return document_count_; }
  size_t token_count() const { return tokens_.size(); }
  // Postings added since the last run was cut (or since the start).
  uint64_t postings_since_cut() const { return spilled_ + stream_.size(); }

  // Writes the postings added since the last cut as a sorted run into an unnamed file in
  // `dir`, with `facts` (one per posting, in the order added; empty for none) beside
  // them, and forgets them. Errors: a failed write or read of a scratch file.
  Result<void> cut_run(const std::string& dir, std::span<const core_search::WordFacts> facts);
  bool has_runs() const { return !runs_.empty(); }
  std::vector<PostingRun>& runs() { return runs_; }

  // Groups the postings by token, unless runs were cut: then only the tokens stay. Call
  // once, after the last add_document (and the last cut); the readers below need it,
  // postings() a table without runs. Errors: a failed write or read of the spilled stream.
  Result<void> finish();

  // Tokens of a bucket, ascending by key bytes.
  std::span<const uint32_t> bucket_tokens(unsigned bucket) const;
  std::string_view key(uint32_t token) const;
  // Ascending document numbers of a token.
  std::span<const uint32_t> postings(uint32_t token) const;
  uint32_t posting_count(uint32_t token) const { return tokens_[token].count; }
  unsigned bucket(uint32_t token) const { return tokens_[token].bucket; }

 private:
  struct TokenInfo {
    uint64_t key_offset;
    uint32_t key_length;
    uint32_t count;
    uint8_t bucket;
  };

  uint32_t find_or_insert(std::string_view token);
  void grow();
  void spill();
  // Calls fill(token) for every token number of the stream, in document order.
  template <class Fill>
  Result<void> replay_stream(Fill&& fill);
  // Merges the last runs while they are enough of one level.
  Result<void> merge_full_level(const std::string& dir);
  // Orders token numbers by their keys' bytes.
  void sort_by_key(std::vector<uint32_t>& ids) const;

  std::string keys_;               // every key once, back to back
  std::vector<TokenInfo> tokens_;  // by token number
  // Open addressing: hash << 32 | (token number + 1); 0 = free. The hash in the slot
  // spares a visit to tokens_ for most mismatches.
  std::vector<uint64_t> slots_;
  std::vector<uint32_t> stream_;  // token numbers of all documents (not spilled yet), in order
  FileHandle spill_;
  uint64_t spilled_ = 0;  // token numbers in the spill file
  size_t chunk_ = 0;
  std::optional<Error> spill_error_;
  std::vector<uint32_t> doc_token_counts_;  // since the last cut
  uint64_t run_first_doc_ = 0;              // the first document since the last cut
  std::vector<PostingRun> runs_;
  std::vector<uint64_t> starts_;  // after finish: postings_ range of each token
  std::vector<uint32_t> postings_;
  std::vector<uint32_t> by_bucket_;  // after finish: token numbers by bucket, then key
  std::vector<size_t> bucket_starts_;
  uint64_t document_count_ = 0;
};

}  // namespace mirta::index
