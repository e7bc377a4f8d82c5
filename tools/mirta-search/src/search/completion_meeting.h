// How the candidates of search as you type meet the postings of the completions of the
// word being typed: by galloping, by a forward scan a cache line at a time, or through a
// bitmap over the candidates' document numbers, whichever reads least.
#pragma once

#include <algorithm>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "search/lexical_bucket.h"
#include "search/retained_buffer.h"

namespace mirta::search::completion_meeting {

// The first position at or after `from` whose value is not below `value`: steps that
// double from `from`, then a binary search within the last step.
template <class List>
size_t gallop(const List& list, size_t from, uint32_t value) {
  const size_t n = list.size();
  size_t step = 1;
  size_t low = from;
  while (low + step < n && list[low + step] < value) {
    low += step;
    step *= 2;
  }
  if (low < n && !(list[low] < value)) return low;
  size_t count = std::min(low + step, n) - low;  // list[low] < value
  while (count > 1) {
    const size_t half = count / 2;
    if (list[low + half] < value) {
      low += half;
      count -= half;
    } else {
      count = half;
    }
  }
  return low + 1;
}

// Values of a cache line, and the mean step below which a forward scan a line at a time
// beats galloping: it reads memory in order, where galloping's reads scatter and each waits.
constexpr size_t kLineValues = 16;
constexpr size_t kScanStep = 2048;

// The same as gallop, by a scan a line at a time when `near` (the value is expected within
// kScanStep values).
template <class List>
size_t seek(const List& list, size_t from, uint32_t value, bool near) {
  if (!near) return gallop(list, from, value);
  const size_t n = list.size();
  size_t j = from;
  while (j + kLineValues < n && list[j + kLineValues] < value) j += kLineValues;
  while (j < n && list[j] < value) ++j;
  return j;
}

// Calls found(k, j) for every document that is docs[k] and list[j]; both ascending. The
// shorter side looks its values up in the longer, so a short list costs little against
// many candidates and the other way round.
template <class Found>
void for_each_common(const std::vector<uint32_t>& docs, const PostingsView& list, Found found) {
  const size_t n = list.size();
  if (n == 0 || docs.empty()) return;
  if (n <= docs.size()) {
    const bool near = docs.size() / n <= kScanStep;
    size_t k = 0;
    for (size_t j = 0; j < n && k < docs.size(); ++j) {
      k = seek(docs, k, list[j], near);
      if (k < docs.size() && docs[k] == list[j]) found(k, j);
    }
    return;
  }
  const bool near = n / docs.size() <= kScanStep;
  size_t j = 0;
  for (size_t k = 0; k < docs.size() && j < n; ++k) {
    j = seek(list, j, docs[k], near);
    if (j < n && list[j] == docs[k]) found(k, j);
  }
}

// Lists up to this many times longer than the candidates are met through the candidates'
// bitmap, entry by entry; longer ones are galloped through, candidate by candidate.
constexpr size_t kBitmapListRatio = 16;
// The bitmap is built when the postings to meet are at least one per this many of its
// words: setting a word costs far less than a gallop.
constexpr size_t kPostingsPerBitmapWord = 8;

// The set bits of x. std::popcount is a library call unless the build targets processors
// that have the instruction; the same bit trick inline costs less than the call.
inline int bit_count(uint64_t x) {
#if defined(__POPCNT__)
  return std::popcount(x);
#else
  x -= (x >> 1) & 0x5555555555555555u;
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int>((x * 0x0101010101010101u) >> 56);
#endif
}

// The candidates as a bitmap over their document numbers with, per 64-bit word, how many
// candidates the earlier words hold: a posting finds its candidate's place with two reads
// that follow the list's order, where galloping through the candidates costs several
// dependent reads per posting. A bit per word tells which words hold any: candidates
// spread thinly over a large index leave most words empty, and that summary stays in the
// nearest cache where the words do not (read only then: dense ones fill most words).
class CandidateBits {
 public:
  static constexpr size_t kNone = SIZE_MAX;

  // The 64-bit words `docs` spans (what building costs).
  static size_t span_words(const std::vector<uint32_t>& docs) {
    return docs.empty() ? 0 : docs.back() / 64 - docs.front() / 64 + 1;
  }
  // `docs` ascending.
  void build(const std::vector<uint32_t>& docs) {
    bits_.clear();
    before_.clear();
    summary_.clear();
    if (docs.empty()) return;
    first_word_ = docs.front() / 64;
    bits_.assign(span_words(docs), 0);
    summary_.assign((bits_.size() + 63) / 64, 0);
    sparse_ = bits_.size() > docs.size();
    for (const uint32_t d : docs) bits_[d / 64 - first_word_] |= uint64_t{1} << (d % 64);
    before_.resize(bits_.size());
    uint32_t n = 0;
    for (size_t w = 0; w < bits_.size(); ++w) {
      before_[w] = n;
      n += static_cast<uint32_t>(bit_count(bits_[w]));
      if (bits_[w]) summary_[w / 64] |= uint64_t{1} << (w % 64);
    }
  }
  // The place of `doc` among the candidates, kNone when it is none.
  size_t place(uint32_t doc) const {
    const size_t w = doc / 64 - first_word_;
    if (doc / 64 < first_word_ || w >= bits_.size()) return kNone;
    if (sparse_ && !(summary_[w / 64] & (uint64_t{1} << (w % 64)))) return kNone;
    const uint64_t word = bits_[w];
    const uint64_t bit = uint64_t{1} << (doc % 64);
    if (!(word & bit)) return kNone;
    return before_[w] + static_cast<size_t>(bit_count(word & (bit - 1)));
  }
  void trim() {
    release_if_grown(bits_);
    release_if_grown(before_);
    release_if_grown(summary_);
  }

 private:
  size_t first_word_ = 0;
  std::vector<uint64_t> bits_;
  std::vector<uint32_t> before_;
  std::vector<uint64_t> summary_;
  bool sparse_ = false;  // fewer candidates than words: the summary spares most word reads
};

// for_each_common, through the candidates' bitmap (when `use_bits`) for lists not far
// longer than they are; built on first use.
template <class Found>
void for_each_candidate_in(const std::vector<uint32_t>& docs, CandidateBits& bits, bool use_bits,
                           bool& built, const PostingsView& list, Found found) {
  if (!use_bits || list.size() > docs.size() * kBitmapListRatio) {
    for_each_common(docs, list, found);
    return;
  }
  if (!built) {
    bits.build(docs);
    built = true;
  }
  for (size_t j = 0; j < list.size(); ++j) {
    const size_t k = bits.place(list[j]);
    if (k != CandidateBits::kNone) found(k, j);
  }
}

// Calls found(l, k, j) for every candidate docs[k] that is entry j of list l, list by
// list (each in its order): through the candidates' bitmap where that costs less than
// galloping.
template <class Found>
void meet_completions(const std::vector<uint32_t>& docs, const std::vector<PostingsView>& lists,
                      Found found) {
  uint64_t postings = 0;
  for (const PostingsView& list : lists) postings += list.size();
  thread_local CandidateBits bits;
  bool built = false;
  // The bitmap costs its span once; galloping costs every posting several reads.
  const bool use_bits = CandidateBits::span_words(docs) <= postings * kPostingsPerBitmapWord;
  const ScopeExit trim_bits([&] { bits.trim(); });
  for (size_t l = 0; l < lists.size(); ++l) {
    for_each_candidate_in(docs, bits, use_bits, built, lists[l],
                          [&](size_t k, size_t j) { found(l, k, j); });
  }
}

}  // namespace mirta::search::completion_meeting
