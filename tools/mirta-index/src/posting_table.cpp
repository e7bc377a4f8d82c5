#include "posting_table.h"

#include <algorithm>
#include <functional>

#include "index_format/lexical_bucket_format.h"

namespace mirta::index {
namespace {

using index_format::kLexicalBucketCount;

constexpr size_t kInitialSlots = 1 << 16;

uint32_t table_hash(std::string_view token) {
  const size_t h = std::hash<std::string_view>{}(token);
  return static_cast<uint32_t>(h ^ (h >> 32));
}

}  // namespace

PostingTable::PostingTable() : slots_(kInitialSlots, 0) {}

void PostingTable::grow() {
  std::vector<uint64_t> slots(slots_.size() * 2, 0);
  const size_t mask = slots.size() - 1;
  for (uint64_t slot : slots_) {
    if (slot == 0) continue;
    size_t i = (slot >> 32) & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = slot;
  }
  slots_ = std::move(slots);
}

uint32_t PostingTable::find_or_insert(std::string_view token) {
  const uint32_t hash = table_hash(token);
  const size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  for (; slots_[i] != 0; i = (i + 1) & mask) {
    const uint64_t slot = slots_[i];
    if (static_cast<uint32_t>(slot >> 32) != hash) continue;
    const auto id = static_cast<uint32_t>(slot) - 1;
    if (key(id) == token) return id;
  }
  const auto id = static_cast<uint32_t>(tokens_.size());
  tokens_.push_back({keys_.size(), static_cast<uint32_t>(token.size()), 0,
                     static_cast<uint8_t>(index_format::lexical_bucket_for_token(token))});
  keys_.append(token);
  slots_[i] = (uint64_t{hash} << 32) | (id + 1);
  if (tokens_.size() * 2 > slots_.size()) grow();
  return id;
}

void PostingTable::add_document(std::span<const std::string_view> tokens) {
  for (std::string_view t : tokens) {
    const uint32_t id = find_or_insert(t);
    ++tokens_[id].count;
    stream_.push_back(id);
  }
  doc_token_counts_.push_back(static_cast<uint32_t>(tokens.size()));
  ++document_count_;
}

void PostingTable::finish() {
  slots_ = {};
  starts_.assign(tokens_.size() + 1, 0);
  for (size_t id = 0; id < tokens_.size(); ++id) starts_[id + 1] = starts_[id] + tokens_[id].count;
  postings_.resize(stream_.size());
  // Documents are visited in ascending order, so every token's list comes out sorted.
  std::vector<uint64_t> fill(starts_.begin(), starts_.end() - 1);
  size_t at = 0;
  for (uint32_t doc = 0; doc < doc_token_counts_.size(); ++doc) {
    for (uint32_t k = 0; k < doc_token_counts_[doc]; ++k) postings_[fill[stream_[at++]]++] = doc;
  }
  stream_ = {};
  doc_token_counts_ = {};

  bucket_starts_.assign(kLexicalBucketCount + 1, 0);
  for (const TokenInfo& t : tokens_) ++bucket_starts_[t.bucket + 1];
  for (unsigned b = 0; b < kLexicalBucketCount; ++b) bucket_starts_[b + 1] += bucket_starts_[b];
  by_bucket_.resize(tokens_.size());
  std::vector<size_t> next(bucket_starts_.begin(), bucket_starts_.end() - 1);
  for (uint32_t id = 0; id < tokens_.size(); ++id) by_bucket_[next[tokens_[id].bucket]++] = id;
  for (unsigned b = 0; b < kLexicalBucketCount; ++b) {
    std::sort(by_bucket_.begin() + static_cast<ptrdiff_t>(bucket_starts_[b]),
              by_bucket_.begin() + static_cast<ptrdiff_t>(bucket_starts_[b + 1]),
              [&](uint32_t x, uint32_t y) { return key(x) < key(y); });
  }
}

std::span<const uint32_t> PostingTable::bucket_tokens(unsigned bucket) const {
  return std::span<const uint32_t>(by_bucket_)
      .subspan(bucket_starts_[bucket], bucket_starts_[bucket + 1] - bucket_starts_[bucket]);
}

std::string_view PostingTable::key(uint32_t token) const {
  const TokenInfo& t = tokens_[token];
  return std::string_view(keys_).substr(t.key_offset, t.key_length);
}

std::span<const uint32_t> PostingTable::postings(uint32_t token) const {
  return std::span<const uint32_t>(postings_).subspan(starts_[token],
                                                      starts_[token + 1] - starts_[token]);
}

}  // namespace mirta::index
