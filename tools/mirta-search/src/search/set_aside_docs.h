// The documents a walk through an impact list sets aside and ranks by their own bounds,
// in a heap beside it (search/impact_walk.h), and before intersecting those not yet
// placed in the token lists: the documents that repeat a query token's class, placed as
// the walk comes near them. Blocking reads on the calling thread; one per walk.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "core_search/word_positions.h"
#include "search/candidates.h"
#include "search/impact_walk.h"
#include "search/lexical_bucket.h"
#include "search/word_bound_memo.h"

namespace mirta::search {

// A document set aside from the walk, by its bound: bonus less length penalty, in
// 1/180 points.
struct SetAside {
  uint32_t row;  // its document and its place in each list
  int32_t key;
};
// Heap order: the highest key on top, the lowest row (document) among equals.
inline bool below(const SetAside& a, const SetAside& b) {
  return a.key != b.key ? a.key < b.key : a.row > b.row;
}

// Nothing pending: every document set aside is in the heap from the start.
struct NoPending {
  bool empty() const { return true; }
  int64_t bound() const { return 0; }
  void clear() {}
  Result<void> place_next(std::vector<SetAside>&) { return {}; }
};

// Before intersecting: the documents set aside (`docs`, ascending), placed in every list
// and keyed by their facts on demand (`place`). Those that repeat one query token's class
// (the walked token's aside) only come per token in its impact order, whose key (that
// class's repeats less the length penalty) only falls: with what is left to them (the
// bonuses, and the most repeats of the walked token's class) it bounds every document of
// the token not yet placed. Those that repeat the classes of two tokens set aside (few)
// are placed from the start, as are those a pair list names.
class Repeaters {
 public:
  // `lists` in the AND list's order; `rows` and `placed` are buffers this fills; `left`:
  // what a document not placed may add to its stream's key, in key units.
  Repeaters(const WalkContext& cx, std::span<const PostingsView> lists,
            std::span<const uint32_t> docs, std::vector<uint32_t>& rows,
            std::vector<uint8_t>& placed, int64_t left)
      : cx_(cx),
        stride_(cx.tokens.size()),
        bonus_keys_(cx.bound, cx.tokens.size()),
        facts_(cx.tokens.size()),
        lists_(lists),
        docs_(docs),
        rows_(rows),
        placed_(placed),
        cursors_(lists.size()),
        left_(left) {
    rows_.resize(docs.size() * stride_);
    placed_.assign(docs.size(), 0);
  }

  // The token's repeating documents at these places of its impact list, ascending.
  Result<void> add(const DictionaryToken& token, std::span<const uint32_t> at) {
    if (at.empty()) return {};
    streams_.push_back({&token, at.data(), at.data() + at.size(), 0});
    return head_key(streams_.back(), std::numeric_limits<int64_t>::max());
  }
  bool empty() const { return streams_.empty(); }
  int64_t bound() const {
    int64_t most = std::numeric_limits<int64_t>::min();
    for (const Stream& s : streams_) most = std::max(most, s.key);
    return most + left_;
  }
  void clear() { streams_.clear(); }
  Result<void> place_next(std::vector<SetAside>& aside) {
    const auto s = std::max_element(streams_.begin(), streams_.end(),
                                    [](const Stream& a, const Stream& b) { return a.key < b.key; });
    const uint32_t doc = cx_.dict.impact_at(*s->token, *s->at);
    const int64_t previous = s->key;
    if (++s->at == s->end) {
      streams_.erase(s);
    } else if (auto r = head_key(*s, previous); !r) {
      return r;
    }
    const auto it = std::lower_bound(docs_.begin(), docs_.end(), doc);
    return place(static_cast<size_t>(it - docs_.begin()), aside);
  }
  // Places docs[k] in every list and, when in all of them, into the heap; once only.
  Result<void> place(size_t k, std::vector<SetAside>& aside) {
    if (placed_[k]) return {};
    placed_[k] = 1;
    uint32_t* row = rows_.data() + k * stride_;
    for (size_t i = 0; i < stride_; ++i) {
      const size_t at = cursors_[i].lower_bound(lists_[i], docs_[k]);
      if (at == lists_[i].size() || lists_[i][at] != docs_[k]) return {};
      row[i] = static_cast<uint32_t>(at);
    }
    auto key = bound_key(docs_[k], row);
    if (!key) return std::move(key).error();
    aside.push_back({static_cast<uint32_t>(k), *key});
    std::push_heap(aside.begin(), aside.end(), below);
    return {};
  }

 private:
  static constexpr ptrdiff_t kInfoAhead = 16;
  struct Stream {
    const DictionaryToken* token;
    const uint32_t* at;
    const uint32_t* end;
    int64_t key;
  };

  Result<void> head_key(Stream& s, int64_t previous) {
    // The facts of those ahead lie far apart: asking early overlaps their cache misses.
    if (s.end - s.at > kInfoAhead) {
      const uint32_t ahead = cx_.dict.impact_at(*s.token, s.at[kInfoAhead]);
      if (ahead < cx_.dict.doc_count()) cx_.dict.prefetch_doc_info(ahead);
    }
    auto info = cx_.dict.doc_info(cx_.dict.impact_at(*s.token, *s.at));
    if (!info) return std::move(info).error();
    s.key = impact_key(doc_info_chars(*info), cx_.dict.impact_repeats_at(*s.token, *s.at), 1);
    if (s.key > previous) return Error(std::string(kDictionaryCorrupt) + ": impact order");
    return {};
  }
  Result<int32_t> bound_key(uint32_t doc, const uint32_t* row) {
    auto info = cx_.dict.doc_info(doc);
    if (!info) return std::move(info).error();
    for (size_t i = 0; i < stride_; ++i) facts_[i] = cx_.positions.facts(cx_.tokens[i], row[i]);
    return static_cast<int32_t>(bonus_keys_(facts_.data()) -
                                core_search::WordBound::penalty_key(doc_info_chars(*info)));
  }

  const WalkContext& cx_;
  size_t stride_;
  WordBoundMemo bonus_keys_;
  std::vector<core_search::WordFacts> facts_;
  std::span<const PostingsView> lists_;
  std::span<const uint32_t> docs_;
  std::vector<uint32_t>& rows_;
  std::vector<uint8_t>& placed_;
  // Per list: a token's repeating documents come in runs of ascending numbers.
  std::vector<ListCursor> cursors_;
  int64_t left_;
  std::vector<Stream> streams_;
};

}  // namespace mirta::search
