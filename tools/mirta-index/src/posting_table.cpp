/*
 * Collects postings as a stream of token numbers in document order, and turns them into in-memory
 * posting lists or sorted runs on disk. find_or_insert interns token text into keys_ through an
 * open-addressing table whose slots hold the hash in the high 32 bits and id+1 in the low.
 * add_document appends ids to stream_, and spills full chunks to a scratch file once spill_to was
 * called. cut_run replays the stream into a run and resets it; finish drops the stream when runs
 * exist, or else builds postings_ and per-bucket key-sorted token lists. Document numbers are
 * rebuilt from per-document token counts.
 */
#include "posting_table.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "index_format/lexical_bucket_format.h"
#include "scratch_file.h"
#include "token_dictionary/word_positions_writer.h"

namespace mirta::index {
namespace {

using index_format::kLexicalBucketCount;

// Must be a power of two: indexes are masked with size - 1, and grow only doubles.
constexpr size_t kInitialSlots = 1 << 16;
// Runs merged at once: a small budget on a large input makes many runs, each an open
// file and a read buffer in the last merge; runs of one level merge into one of the next.
constexpr size_t kRunFanIn = 16;

uint32_t table_hash(std::string_view token) {
  // Folds the 64-bit hash to the 32 bits a slot has room for.
  const size_t h = std::hash<std::string_view>{}(token);
  return static_cast<uint32_t>(h ^ (h >> 32));
}

}  // namespace

PostingTable::PostingTable() : slots_(kInitialSlots, 0) {}

// Reinserts by the hash kept in each slot, so no key is hashed again.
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
  // A zero slot is empty, which is why ids are stored plus one.
  for (; slots_[i] != 0; i = (i + 1) & mask) {
    const uint64_t slot = slots_[i];
    if (static_cast<uint32_t>(slot >> 32) != hash) continue;
    const auto id = static_cast<uint32_t>(slot) - 1;
    // Equal hashes can still be different tokens, so the key decides.
    if (key(id) == token) return id;
  }
  const auto id = static_cast<uint32_t>(tokens_.size());
  tokens_.push_back({keys_.size(), static_cast<uint32_t>(token.size()), 0,
                     static_cast<uint8_t>(index_format::lexical_bucket_for_token(token))});
  keys_.append(token);
  slots_[i] = (uint64_t{hash} << 32) | (id + 1);
  // Keeps at most one token per two slots, so every probe reaches an empty slot.
  if (tokens_.size() * 2 > slots_.size()) grow();
  return id;
}

Result<void> PostingTable::spill_to(const std::string& dir, size_t chunk) {
  auto file = create_scratch_file(dir);
  if (!file) return std::move(file).error();
  spill_ = std::move(file).value();
  // A chunk of zero would spill after every document; it is raised to one word.
  chunk_ = std::max<size_t>(chunk, 1);
  stream_.reserve(chunk_);
  return {};
}

// Write errors are not returned here; they are kept in spill_error_ and surface at the next
// replay.
void PostingTable::spill() { append_scratch(spill_.fd(), stream_, spilled_, spill_error_); }

void PostingTable::add_document(std::span<const std::string_view> tokens) {
  for (std::string_view t : tokens) {
    const uint32_t id = find_or_insert(t);
    ++tokens_[id].count;
    stream_.push_back(id);
  }
  // Spills only between documents, so a chunk can exceed chunk_ by one document's tokens.
  if (spill_.is_open() && stream_.size() >= chunk_) spill();
  doc_token_counts_.push_back(static_cast<uint32_t>(tokens.size()));
  ++document_count_;
}

// Leaves the stream in place (the spilled part in its file) for another pass.
template <class Fill>
Result<void> PostingTable::replay_stream(Fill&& fill) {
  // With no spill file the whole stream is in memory.
  if (!spill_.is_open()) {
    for (uint32_t id : stream_) fill(id);
    return {};
  }
  // Writes out the unspilled tail so the file holds the entire stream in order.
  if (!stream_.empty()) spill();
  if (spill_error_) return *spill_error_;
  // stream_ is reused as the read buffer, chunk_ words at a time.
  stream_.resize(std::min<uint64_t>(spilled_, chunk_));
  for (uint64_t done = 0; done < spilled_;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(spilled_ - done, chunk_));
    if (auto r = read_scratch(spill_.fd(), stream_.data(), want * sizeof(uint32_t),
                              done * sizeof(uint32_t));
        !r) {
      return r;
    }
    for (size_t i = 0; i < want; ++i) fill(stream_[i]);
    done += want;
  }
  stream_.clear();
  return {};
}

// Orders ids by key bytes.
void PostingTable::sort_by_key(std::vector<uint32_t>& ids) const {
  // The first eight key bytes as one number decide most comparisons without a visit to
  // the keys; in the same order as the bytes, a shorter key first.
  std::vector<std::pair<uint64_t, uint32_t>> keyed;
  keyed.reserve(ids.size());
  for (uint32_t id : ids) {
    const std::string_view k = key(id);
    uint64_t prefix = 0;
    for (size_t i = 0; i < 8; ++i)
      prefix = prefix << 8 | (i < k.size() ? static_cast<uint8_t>(k[i]) : 0);
    keyed.emplace_back(prefix, id);
  }
  std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return key(a.second) < key(b.second);
  });
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = keyed[i].second;
}

Result<void> PostingTable::cut_run(const std::string& dir,
                                   std::span<const core_search::WordFacts> facts) {
  const uint64_t total = postings_since_cut();
  if (!facts.empty() && facts.size() != total)
    return Error("the word facts do not match the postings");
  // Counted by token, then laid out token after token in key order.
  std::vector<uint32_t> next(tokens_.size(), 0);
  if (auto r = replay_stream([&](uint32_t id) { ++next[id]; }); !r) return r;
  std::vector<uint32_t> present;
  for (uint32_t id = 0; id < next.size(); ++id) {
    if (next[id] > 0) present.push_back(id);
  }
  sort_by_key(present);
  std::vector<uint32_t> counts(present.size());
  uint32_t at = 0;
  // Example: present tokens in key order with counts 2 and 3 get starts 0 and 2, and `at` ends at
  // 5, the total.
  for (size_t k = 0; k < present.size(); ++k) {
    counts[k] = next[present[k]];
    next[present[k]] = at;
    at += counts[k];
  }
  {
    std::vector<uint32_t> docs(total);
    std::vector<uint32_t> packed(facts.size());
    // `doc` runs one ahead: it is bumped on entering a document, so doc - 1 is the current
    // document. The while loop passes over documents with no tokens.
    auto doc = static_cast<uint32_t>(run_first_doc_);
    size_t doc_index = 0;
    uint32_t left = 0;  // tokens of `doc` still to come
    uint64_t i = 0;
    auto r = replay_stream([&](uint32_t id) {
      while (left == 0) {
        left = doc_token_counts_[doc_index++];
        ++doc;
      }
      --left;
      const uint32_t to = next[id]++;
      docs[to] = doc - 1;
      // facts[i] is the i-th posting in stream order, so it goes to the same slot as its document.
      if (!packed.empty()) packed[to] = token_dictionary::packed_word_facts(facts[i]);
      ++i;
    });
    if (!r) return r;
    next = {};
    auto run = write_posting_run(dir, present, counts, docs, packed);
    if (!run) return std::move(run).error();
    runs_.push_back(std::move(run).value());
  }
  // Run numbers must stay in cut order, because the merge relies on earlier runs holding earlier
  // documents.
  if (auto r = merge_full_level(dir); !r) return r;
  stream_.clear();
  if (spill_.is_open()) {
    spilled_ = 0;
    // Emptying the spill file lets the next run's stream start at offset 0.
    if (::ftruncate(spill_.fd(), 0) != 0)
      return Error::from_errno(errno).context("empty the scratch file");
  }
  run_first_doc_ = document_count_;
  doc_token_counts_.clear();
  return {};
}

Result<void> PostingTable::merge_full_level(const std::string& dir) {
  // Works like a counter in base 16: 16 runs at level 0 become one at level 1, and when 16 level-1
  // runs end the list they merge into one at level 2. Only the last 16 runs are checked.
  while (runs_.size() >= kRunFanIn) {
    const auto first = runs_.end() - kRunFanIn;
    const bool same_level = std::all_of(
        first, runs_.end(), [&](const PostingRun& run) { return run.level == first->level; });
    if (!same_level) break;
    std::vector<PostingRun> inputs(std::make_move_iterator(first),
                                   std::make_move_iterator(runs_.end()));
    runs_.erase(first, runs_.end());
    auto merged = merge_posting_runs(dir, std::move(inputs), [this](uint32_t t) { return key(t); });
    if (!merged) return std::move(merged).error();
    runs_.push_back(std::move(merged).value());
  }
  return {};
}

Result<void> PostingTable::finish() {
  // The hash table goes first: after finish no token can be added.
  slots_ = {};
  if (has_runs()) {
    // Once runs exist, every posting must be in a run; postings left in the stream would be lost.
    if (postings_since_cut() > 0) return Error("postings added after the last run was cut");
    spill_ = FileHandle();
    stream_ = {};
    doc_token_counts_ = {};
    return {};
  }
  starts_.assign(tokens_.size() + 1, 0);
  // Prefix sums: counts 2, 0, 3 give starts 0, 2, 2, 5.
  for (size_t id = 0; id < tokens_.size(); ++id) starts_[id + 1] = starts_[id] + tokens_[id].count;
  postings_.resize(starts_.back());
  // Documents are visited in ascending order, so every token's list comes out sorted.
  std::vector<uint64_t> fill(starts_.begin(), starts_.end() - 1);
  uint32_t doc = 0;
  uint32_t left = 0;  // tokens of `doc` still to come
  auto r = replay_stream([&](uint32_t id) {
    while (left == 0) left = doc_token_counts_[doc++];
    --left;
    postings_[fill[id]++] = doc - 1;
  });
  if (!r) return r;
  spill_ = FileHandle();
  stream_ = {};
  doc_token_counts_ = {};

  // Counting sort of token ids by bucket, then each bucket's slice is sorted by key.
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
  return {};
}

// Filled only on the in-memory path of finish; with runs, by_bucket_ and bucket_starts_ stay
// empty.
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
