// The lexical index in memory while it is built: every distinct token with the
// ascending numbers of the documents that contain it, grouped by lexical bucket.
// Documents are numbered 0, 1, 2, ... in the order they are added. One thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirta::index {

class PostingTable {
 public:
  PostingTable();

  // Adds the next document with its distinct tokens (any order).
  void add_document(std::span<const std::string_view> tokens);

  uint64_t document_count() const { return document_count_; }
  size_t token_count() const { return tokens_.size(); }

  // Groups the postings by token. Call once, after the last add_document; the readers
  // below need it.
  void finish();

  // Tokens of a bucket, ascending by key bytes.
  std::span<const uint32_t> bucket_tokens(unsigned bucket) const;
  std::string_view key(uint32_t token) const;
  // Ascending document numbers of a token.
  std::span<const uint32_t> postings(uint32_t token) const;

 private:
  struct TokenInfo {
    uint64_t key_offset;
    uint32_t key_length;
    uint32_t count;
    uint8_t bucket;
  };

  uint32_t find_or_insert(std::string_view token);
  void grow();

  std::string keys_;               // every key once, back to back
  std::vector<TokenInfo> tokens_;  // by token number
  // Open addressing: hash << 32 | (token number + 1); 0 = free. The hash in the slot
  // spares a visit to tokens_ for most mismatches.
  std::vector<uint64_t> slots_;
  std::vector<uint32_t> stream_;  // token numbers of all documents, in document order
  std::vector<uint32_t> doc_token_counts_;
  std::vector<uint64_t> starts_;  // after finish: postings_ range of each token
  std::vector<uint32_t> postings_;
  std::vector<uint32_t> by_bucket_;  // after finish: token numbers by bucket, then key
  std::vector<size_t> bucket_starts_;
  uint64_t document_count_ = 0;
};

}  // namespace mirta::index
