#include "search/completion_candidates.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/little_endian.h"
#include "search/file_io.h"
#include "search/lexical_bucket.h"
#include "search/retained_buffer.h"

namespace mirta::search {

using namespace index_format;

namespace {

// A counting sort over the key range beats a comparison sort on large lists; past this
// range (queries of hundreds of tokens) the comparison sort is used.
constexpr int64_t kMaxCountingRange = int64_t{1} << 16;
// Steps ahead in an impact list whose document facts are asked for early.
constexpr uint32_t kFactsAhead = 16;
// The sort's scratch kept by a thread between requests stays below this many entries.
constexpr size_t kRetainedKeyed = size_t{1} << 20;

bool head_after(const auto& a, const auto& b) {
  // std heap is a max-heap on "less": the top is the highest key, then the lowest doc.
  if (a.key != b.key) return a.key < b.key;
  return a.doc > b.doc;
}

Result<int64_t> key_of(const TokenDictionary& dict, uint32_t doc, uint64_t and_tokens) {
  auto info = dict.doc_info(doc);
  if (!info) return std::move(info).error();
  return impact_key(doc_info_chars(*info), doc_info_extra_repeats(*info), and_tokens);
}

}  // namespace

namespace {

// The token's entry in its bucket file, after checking that it is this very token with
// this count, in the file the dictionary was built with.
Result<const std::byte*> dictionary_entry(const TokenDictionary& dict, BucketFiles& files,
                                          const DictionaryToken& token,
                                          std::shared_ptr<const MappedFile>& bin_out) {
  auto bin = files.bin(token.bucket);
  if (!bin) return std::move(bin).error();
  const std::span<const std::byte> bytes = (*bin)->bytes();
  const uint64_t size = bytes.size();
  if (size != dict.bucket_size(token.bucket)) return Error(kDictionaryMismatch);
  const uint64_t key_length = token.name.size();
  const uint64_t entry_size = bin_entry_size(key_length, token.count);
  if (token.bin_offset > size || entry_size > size - token.bin_offset)
    return Error(kDictionaryMismatch);
  // The entry must be this very token with this count, or the files were not built together.
  const std::byte* entry = bytes.data() + token.bin_offset;
  if (load_u16_le(entry) != key_length ||
      std::memcmp(entry + kKeyLengthSize, token.name.data(), key_length) != 0 ||
      load_u32_le(entry + bin_entry_count_at(key_length)) != token.count) {
    return (*bin)->damaged() ? Error(kShortRead) : Error(kDictionaryMismatch);
  }
  bin_out = std::move(*bin);
  return entry;
}

}  // namespace

Result<std::shared_ptr<const MappedFile>> BucketFiles::bin(uint32_t bucket) {
  if (bins_.empty()) bins_.resize(index_format::kLexicalBucketCount);
  if (bucket >= bins_.size()) return Error(kDictionaryMismatch);
  std::shared_ptr<const MappedFile>& kept = bins_[bucket];
  if (!kept) {
    auto file = view_.file(lexical_bucket_bin_path(view_.lexical_bucket_dir(), bucket));
    if (!file) return std::move(file).error();
    kept = std::move(*file);
  }
  return kept;
}

Result<void> check_dictionary_entry(const TokenDictionary& dict, IndexView& view,
                                    const DictionaryToken& token) {
  BucketFiles files(view);
  std::shared_ptr<const MappedFile> bin;
  auto entry = dictionary_entry(dict, files, token, bin);
  if (!entry) return std::move(entry).error();
  if (bin->damaged()) return Error(kShortRead);
  return {};
}

Result<PostingsView> dictionary_postings(const TokenDictionary& dict, BucketFiles& files,
                                         const DictionaryToken& token) {
  std::shared_ptr<const MappedFile> bin;
  auto entry = dictionary_entry(dict, files, token, bin);
  if (!entry) return std::move(entry).error();
  const std::byte* docs = *entry + bin_entry_docs_at(token.name.size());
  return PostingsView(std::move(bin), docs, token.count);
}

Result<PostingsView> dictionary_postings(const TokenDictionary& dict, IndexView& view,
                                         const DictionaryToken& token) {
  BucketFiles files(view);
  return dictionary_postings(dict, files, token);
}

Result<void> read_dictionary_postings(const TokenDictionary& dict, IndexView& view,
                                      const DictionaryToken& token, std::vector<uint32_t>& out) {
  auto postings = dictionary_postings(dict, view, token);
  if (!postings) return std::move(postings).error();
  out.clear();
  postings->append_to(out);
  if (postings->damaged()) return Error(kShortRead);
  return {};
}

Result<std::vector<DictionaryToken>> choose_completions(const TokenDictionary& dict, uint64_t first,
                                                        uint64_t last) {
  std::vector<DictionaryToken> all;
  all.reserve(std::min<uint64_t>(last - first, kMaxCompletions));
  if (last - first <= kMaxCompletions) {
    for (uint64_t i = first; i < last; ++i) {
      auto t = dict.token(i);
      if (!t) return std::move(t).error();
      all.push_back(*t);
    }
    return all;
  }
  // (count, index) of every completion; keep the longest lists.
  std::vector<std::pair<uint32_t, uint64_t>> by_count;
  by_count.reserve(last - first);
  for (uint64_t i = first; i < last; ++i) {
    auto t = dict.token(i);
    if (!t) return std::move(t).error();
    by_count.emplace_back(t->count, i);
  }
  const auto longer = [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  };
  std::nth_element(by_count.begin(), by_count.begin() + kMaxCompletions - 1, by_count.end(),
                   longer);
  by_count.resize(kMaxCompletions);
  std::sort(by_count.begin(), by_count.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
  for (const auto& [count, i] : by_count) {
    auto t = dict.token(i);
    if (!t) return std::move(t).error();
    all.push_back(*t);
  }
  return all;
}

Result<ImpactMerge> ImpactMerge::start(const TokenDictionary& dict,
                                       std::vector<DictionaryToken> lists,
                                       const AttributeMask* only) {
  ImpactMerge merge(dict, std::move(lists), only);
  merge.heap_.reserve(merge.lists_.size());
  for (uint32_t l = 0; l < merge.lists_.size(); ++l) {
    if (auto r = merge.push(l, 0); !r) return std::move(r).error();
  }
  return merge;
}

Result<void> ImpactMerge::push(uint32_t list, uint32_t pos) {
  const DictionaryToken& t = lists_[list];
  if (only_) {
    const uint64_t masked = only_->doc_count();
    while (pos < t.count) {
      const uint32_t doc = dict_->impact_at(t, pos);
      if (doc >= masked || only_->has(doc)) break;
      ++pos;
    }
  }
  if (pos >= t.count) return {};
  // The document facts of a walk in impact order lie far apart: asking for those a few
  // steps ahead overlaps their cache misses (the walk reads the initials too).
  if (pos + kFactsAhead < t.count) {
    const uint32_t ahead = dict_->impact_at(t, pos + kFactsAhead);
    if (ahead < dict_->doc_count()) {
      dict_->prefetch_doc_info(ahead);
      dict_->prefetch_doc_initials(ahead);
    }
  }
  const uint32_t doc = dict_->impact_at(t, pos);
  auto info = dict_->doc_info(doc);
  if (!info) return std::move(info).error();
  const int64_t key =
      impact_key(doc_info_chars(*info), dict_->impact_repeats_at(lists_[list], pos), 1);
  heap_.push_back(Head{key, doc, list, pos});
  std::push_heap(heap_.begin(), heap_.end(),
                 [](const Head& a, const Head& b) { return head_after(a, b); });
  return {};
}

uint64_t ImpactMerge::remaining() const {
  uint64_t n = 0;
  for (const Head& h : heap_) n += lists_[h.list].count - h.pos;
  return n;
}

Result<bool> ImpactMerge::next(ImpactCandidate& out) {
  const auto after = [](const Head& a, const Head& b) { return head_after(a, b); };
  while (!heap_.empty()) {
    std::pop_heap(heap_.begin(), heap_.end(), after);
    const Head top = heap_.back();
    heap_.pop_back();
    if (auto r = push(top.list, top.pos + 1); !r) return std::move(r).error();
    // A document in several lists comes out of them one after another (same key).
    if (any_ && top.doc == last_doc_) continue;
    any_ = true;
    last_doc_ = top.doc;
    out = ImpactCandidate{top.doc, top.key};
    return true;
  }
  return false;
}

void sort_by_key(std::vector<ImpactCandidate>& keyed) {
  if (keyed.empty()) return;
  int64_t lowest = keyed.front().key;
  int64_t highest = lowest;
  for (const ImpactCandidate& c : keyed) {
    lowest = std::min(lowest, c.key);
    highest = std::max(highest, c.key);
  }
  const int64_t range = highest - lowest + 1;
  if (range > kMaxCountingRange) {
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.key > b.key; });
    return;
  }
  // Stable counting sort, highest key first.
  thread_local std::vector<uint32_t> starts;
  thread_local std::vector<ImpactCandidate> out;
  starts.assign(static_cast<size_t>(range) + 1, 0);
  for (const auto& c : keyed) ++starts[static_cast<size_t>(highest - c.key) + 1];
  for (size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
  out.resize(keyed.size());
  for (const auto& c : keyed) out[starts[static_cast<size_t>(highest - c.key)]++] = c;
  keyed.swap(out);
  release_if_grown(out, kRetainedKeyed);
}

Result<std::vector<ImpactCandidate>> order_by_impact(const TokenDictionary& dict,
                                                     const std::vector<uint32_t>& docs,
                                                     uint64_t and_tokens) {
  std::vector<ImpactCandidate> keyed;
  keyed.reserve(docs.size());
  for (const uint32_t doc : docs) {
    auto key = key_of(dict, doc, and_tokens);
    if (!key) return std::move(key).error();
    keyed.push_back({doc, *key});
  }
  sort_by_key(keyed);
  return keyed;
}

}  // namespace mirta::search
