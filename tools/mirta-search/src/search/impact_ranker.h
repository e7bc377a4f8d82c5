// The top hits of a walk through one token's impact list, beside the documents set aside
// from it (search/set_aside_docs.h): the machinery both walks of search/impact_walk.h
// share. Blocking reads on the calling thread; one per walk.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "core_search/prepared_scoring.h"
#include "core_search/scoring_constants.h"
#include "core_search/unicode_text.h"
#include "core_search/word_positions.h"
#include "search/candidates.h"
#include "search/impact_walk.h"
#include "search/retained_buffer.h"
#include "search/set_aside_docs.h"
#include "search/token_dictionary.h"

namespace mirta::search {

// Covers rounding where two documents of one class may sum their repeats in another order.
inline constexpr double kBoundMargin = 1e-9;
// Impact list elements ahead whose document facts are asked for.
inline constexpr size_t kInfoAhead = 16;
// Documents a walk may meet before it gives way: a step costs a few cache misses where
// ordering all candidates costs about one each, so past an eighth of them (or a fixed
// floor for small sets) ordering them all is cheaper.
inline constexpr size_t kMinWalkSteps = 4096;
inline constexpr size_t kWalkStepsPerCandidate = 8;

// The walk's current document in the impact list.
struct Head {
  uint32_t doc = 0;
  uint32_t chars = 0;
  int64_t key = 0;  // impact_key: repeats of the walked token's class less the length penalty
};

// The thread's buffers of a walk, kept between calls within the retained size.
struct WalkBuffers {
  std::vector<uint8_t> class_of;  // per candidate
  std::vector<SetAside> aside;    // a heap (below)
  std::vector<uint32_t> places;   // before intersecting: repeating documents in impact lists
  std::vector<uint32_t> docs;     // set aside before intersecting, ascending
  std::vector<uint32_t> rows;     // their places in each list
  std::vector<uint8_t> placed;    // whether each has its places
  std::vector<uint32_t> early;    // those placed from the start
  std::vector<uint32_t> scratch;  // for sorting docs

  static WalkBuffers& get() {
    thread_local WalkBuffers buffers;
    return buffers;
  }
  void trim() {
    release_if_grown(class_of);
    release_if_grown(aside);
    release_if_grown(docs);
    release_if_grown(rows);
    release_if_grown(places);
    release_if_grown(placed);
    release_if_grown(early);
    release_if_grown(scratch);
  }
};

class Ranker {
 public:
  explicit Ranker(const WalkContext& cx)
      : cx_(cx), stride_(cx.tokens.size()), scorer_(cx.query), top_(cx.limit), facts_(stride_) {}

  size_t stride() const { return stride_; }
  const TopHits& top() const { return top_; }
  bool full() const {
    return !top_.admits(-std::numeric_limits<double>::infinity(),
                        std::numeric_limits<uint32_t>::max());
  }
  // The facts of the document standing at row[i] in each token's postings.
  const core_search::WordFacts* facts_of(const uint32_t* row) {
    for (size_t i = 0; i < stride_; ++i) facts_[i] = cx_.positions.facts(cx_.tokens[i], row[i]);
    return facts_.data();
  }
  void prefetch_facts(const uint32_t* row) const {
    for (size_t i = 0; i < stride_; ++i) cx_.positions.prefetch(cx_.tokens[i], row[i]);
  }
  // Whether a bound of `key` (bonuses, repeats less the length penalty) may still enter.
  bool key_admitted(int64_t key) const {
    const double fixed = static_cast<double>(stride_) + kBoundMargin;
    return top_.admits(fixed + static_cast<double>(key) / core_search::kLengthDivisor, 0);
  }
  // Reads and scores the document when its bound from its facts may enter.
  Result<void> consider(uint32_t doc, const uint32_t* row, uint32_t chars) {
    if (!top_.admits(cx_.bound.best_score(facts_of(row), chars), doc)) return {};
    if (cx_.filters.any() && refuses(cx_.files, cx_.filters, doc)) return {};
    auto read = read_search_doc(cx_.files, doc, text_);
    if (!read) return std::move(read).error();
    if (std::min<uint64_t>(core_search::count_scalars(text_), kDictCharsMask) != chars)
      return Error(kDictionaryMismatch);
    top_.add(scorer_.score(text_, read->latitude, read->longitude, std::nullopt), doc, *read,
             text_);
    return {};
  }

  // Walks `token`'s impact list (see Stream below) and reads the documents set aside
  // (`aside`, a heap of rows of `docs` and `rows`) whenever their bound is higher. False
  // when the stream gives way.
  template <class Stream, class Pending>
  Result<bool> walk(const DictionaryToken& token, Stream& stream, std::vector<SetAside>& aside,
                    Pending& pending, std::span<const uint32_t> docs, const uint32_t* rows,
                    size_t budget);

  std::vector<RankedHit> take_sorted() && { return std::move(top_).take_sorted(); }

 private:
  const WalkContext& cx_;
  size_t stride_;
  core_search::CandidateScorer scorer_;
  TopHits top_;
  std::vector<core_search::WordFacts> facts_;
  std::string text_;
};

// A Stream says where the walk goes from a place of the list on (next_walked: the next
// place it meets, the list's count at its end, none to give way), for the walk's current
// document its key beside those set aside (rank_key), whether nothing the walk has left can enter
// (stops), whether the walk had better give way (gives_way), and where the document stands in each
// list when the walk is to consider it (resolve: null to pass it over). A Pending holds documents
// set aside whose keys are not known yet: an upper bound of them all (bound), and the
// next to place into the heap (place_next).
template <class Stream, class Pending>
Result<bool> Ranker::walk(const DictionaryToken& token, Stream& stream,
                          std::vector<SetAside>& aside, Pending& pending,
                          std::span<const uint32_t> docs, const uint32_t* rows, size_t budget) {
  int64_t previous_key = std::numeric_limits<int64_t>::max();
  bool walking = true;
  uint32_t i = 0;
  size_t met = 0;  // documents of the list met; those the stream passes over not counted
  while (true) {
    Head head;
    if (walking) {
      auto next = stream.next_walked(i);
      if (!next) return std::move(next).error();
      if (!*next) return false;
      i = **next;
    }
    if (walking && i == token.count) walking = false;
    if (walking) {
      if (met == budget) return false;
      if (i + kInfoAhead < token.count) {
        const uint32_t ahead = cx_.dict.impact_at(token, i + kInfoAhead);
        if (ahead < cx_.dict.doc_count()) cx_.dict.prefetch_doc_info(ahead);
      }
      head.doc = cx_.dict.impact_at(token, i);
      auto info = cx_.dict.doc_info(head.doc);
      if (!info) return std::move(info).error();
      head.chars = doc_info_chars(*info);
      head.key = impact_key(head.chars, cx_.dict.impact_repeats_at(token, i), 1);
      // The stop holds only while keys fall.
      if (head.key > previous_key) return Error(std::string(kDictionaryCorrupt) + ": impact order");
      previous_key = head.key;
      if (stream.stops(head)) {
        walking = false;
      } else if (stream.gives_way()) {
        return false;
      }
    }
    // Documents set aside but not yet placed in the lists join the heap while what is
    // left of them may lead.
    while (!pending.empty()) {
      const int64_t left = pending.bound();
      if (!key_admitted(left)) {
        pending.clear();
        break;
      }
      if ((!aside.empty() && aside.front().key > left) || (walking && stream.rank_key(head) > left))
        break;
      if (auto r = pending.place_next(aside); !r) return std::move(r).error();
    }
    // Keys of those set aside only fall too.
    if (!aside.empty() && !key_admitted(aside.front().key)) aside.clear();
    if (!aside.empty() && (!walking || aside.front().key >= stream.rank_key(head))) {
      const SetAside next = aside.front();
      std::pop_heap(aside.begin(), aside.end(), below);
      aside.pop_back();
      const uint32_t doc = docs[next.row];
      auto info = cx_.dict.doc_info(doc);
      if (!info) return std::move(info).error();
      const uint32_t* row = rows + size_t{next.row} * stride_;
      const core_search::WordFacts* facts = facts_of(row);
      // Those left under an equal key may still enter: one that repeats more sums its
      // bound from other terms, which may round above this one's.
      if (!top_.admits(cx_.bound.best_score(facts, doc_info_chars(*info)), doc)) continue;
      if (auto r = consider(doc, row, doc_info_chars(*info)); !r) return std::move(r).error();
      continue;  // the walk's document stays next
    }
    if (!walking) return true;
    ++i;
    ++met;
    auto row = stream.resolve(head);
    if (!row) return std::move(row).error();
    if (*row == nullptr) continue;
    if (auto r = consider(head.doc, *row, head.chars); !r) return std::move(r).error();
  }
}

}  // namespace mirta::search
